#pragma once
// Starting another program without a shell and without waiting for it.
#include <string>
#include <vector>

namespace orv {

// Starts `program` (a path, or a name looked up on PATH) with `arguments`,
// each one argument as it stands, in a session of its own with standard input
// from /dev/null. True when the program is running; false with *error (when
// given) set to the system's error number when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments, int* error = nullptr);

}  // namespace orv
