/*
 * Counts the processors in the calling thread's affinity mask, else takes hardware_concurrency,
 * whose 0 for unknown becomes 1.
 */
#include "platform/processors.h"

#include <sched.h>

#include <thread>

namespace orv {

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned system = std::thread::hardware_concurrency();
  return system > 0 ? static_cast<int>(system) : 1;
}

}  // namespace orv
