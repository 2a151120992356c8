#include "base/paths.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "base/texts.h"
#include "platform/files.h"

namespace orv {

std::string ModuleFilePath(std::string_view file_name) {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  std::string exe = n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
  return ReplaceFileName(exe, file_name);
}

std::string ReplaceFileName(std::string_view path, std::string_view file) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
  return dir + FileNameOnly(file);
}

std::string FileNameOnly(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FileBaseName(std::string_view path) {
  std::string name = FileNameOnly(path);
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  // One allocation: the copy of the directory would grow twice for the "/"
  // and the name (the loop joins a path for every request and page).
  std::string out;
  out.reserve(directory.size() + 1 + name.size());
  out.append(directory);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool EnsureDirectory(std::string_view path_view) {
  std::string path(path_view);
  if (path.empty()) return false;
  // Each prefix takes one more "/"-separated component; a leading "/" belongs
  // to the first one.
  std::size_t pos = path[0] == '/' ? 1 : 0;
  while (true) {
    std::size_t slash = path.find('/', pos);
    std::string prefix = path.substr(0, slash == std::string::npos ? path.size() : slash);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (!prefix.empty() && prefix != "/" && !IsDirectoryPath(prefix)) {
      int error = 0;
      if (!MakeDirectory(prefix, 0755, &error) && error != EEXIST) return false;
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return IsDirectoryPath(path);
}

}  // namespace orv
