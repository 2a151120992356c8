/*
 * Finds the user's home and configuration directories from the environment, with the password
 * database as the fallback for home. Each lookup builds on the one before, and an empty string
 * passes up as "no directory".
 */
#include "platform/user_dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orv {

namespace {

std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();  // relative values are ignored
  return std::string(value);
}

void StripTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

bool MakeDirs(const std::string& path) {
  struct stat st {};
  // Makes each parent before its child: for "/a/b", pos 2 gives "/a" and pos 4 gives "/a/b".
  // Starting at 1 skips the root.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    // A failed mkdir is accepted when the directory exists by now, as when another process made it
    // after the first stat.
    if (::mkdir(prefix.c_str(), 0700) != 0 && !(::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string HomeDir() {
  std::string home = AbsoluteEnv("HOME");
  if (home.empty()) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 && size < (1 << 20) ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  StripTrailingSlashes(home);
  return home;
}

std::string XdgConfigHome() {
  std::string dir = AbsoluteEnv("XDG_CONFIG_HOME");
  if (dir.empty()) {
    std::string home = HomeDir();
    if (home.empty()) return std::string();
    // A home of "/" is dropped here to give "/.config", not "//.config".
    dir = (home == "/" ? std::string() : home) + "/.config";
  }
  StripTrailingSlashes(dir);
  return dir;
}

std::string UserConfigDir(bool create) {
  std::string base = XdgConfigHome();
  if (base.empty()) return std::string();
  std::string dir = (base == "/" ? std::string() : base) + "/orvale";
  if (create) MakeDirs(dir);
  return dir;
}

}  // namespace orv
