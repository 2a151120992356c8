#pragma once
// How many processors this process may run on.

namespace orv {

// The processors the process's affinity allows (a cpuset or taskset leaves
// out the others), else those the system has; at least 1.
int UsableProcessors();

}  // namespace orv
