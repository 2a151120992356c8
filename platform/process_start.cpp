/*
 * Launches another program through posix_spawnp, setting up its argument array, input redirect and
 * session attribute first, and reports the result of the spawn, not the program's exit.
 */
#include "platform/process_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace orv {

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments, int* error) {
  if (error != nullptr) *error = 0;
  if (program.empty()) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  // The entries point into program and arguments, which stay in place until the spawn returns. Two
  // arguments give four entries: the program, both arguments and the closing null.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The browser outlives this program and must not read its terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself; errno is not consulted.
  const int result = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    if (error != nullptr) *error = result;
    return false;
  }
  return true;
}

}  // namespace orv
