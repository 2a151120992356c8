/*
 * Works out the command that opens http addresses on an XDG desktop. Environment variables give an
 * ordered list of directories, their mimeapps.list files give a desktop id, the id gives a desktop
 * entry, and the entry's Exec line becomes a template with "%1" for the address. When that chain
 * breaks somewhere, "xdg-open %1" takes its place if the program is on PATH. Nothing is kept
 * between calls, so a change of the environment or of a file shows at the next lookup. Lookups
 * that find nothing return an empty string.
 */
#include "platform/desktop_registry.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/user_dirs.h"

namespace orv {

namespace {

// Reads at most kDesktopFileReadLimit bytes of a regular file; false when it
// cannot be opened.
bool ReadSmallFile(const std::string& path, std::string& out) {
  out.clear();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then turns away
  // what is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char chunk[4096];
  while (out.size() < kDesktopFileReadLimit) {
    std::size_t want = std::min(sizeof chunk, kDesktopFileReadLimit - out.size());
    ssize_t r = ::read(fd, chunk, want);
    if (r <= 0) break;
    out.append(chunk, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return true;
}

std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// The absolute directories of a colon-separated list variable, or the fallback.
std::vector<std::string> DirList(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An empty variable takes the fallback like an unset one. A list of relative names only does
  // not, and gives no directories.
  std::string list = value != nullptr && value[0] != '\0' ? value : fallback;
  std::vector<std::string> dirs;
  std::size_t start = 0;
  // The "<=" lets a last empty piece through, which the check below drops: "/a:" gives "/a", then
  // start 3 equals the size and yields an empty piece.
  while (start <= list.size()) {
    std::size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::string dir = list.substr(start, colon - start);
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    start = colon + 1;
  }
  return dirs;
}

// Empty when there is neither a variable nor a home directory; callers must test for that, since
// Join would turn it into a path from the root.
std::string DataHome() {
  std::string dir = AbsoluteEnv("XDG_DATA_HOME");
  if (!dir.empty()) return dir;
  std::string home = HomeDir();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Lines of one group ("[Name]") of a key file, trimmed of the line end.
template <class Fn>
void ForEachKeyInGroup(std::string_view text, std::string_view group, Fn fn) {
  // Lines before the first header belong to no group, and a group that occurs twice is visited
  // both times. `fn` gets views into `text` and ends the scan by returning false.
  bool in_group = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // The whole line must match, and each other header closes the group: "[Desktop Action new]"
      // ends "[Desktop Entry]".
      in_group = line == std::string("[") + std::string(group) + "]";
      continue;
    }
    if (!in_group) continue;
    // Only the first "=" separates: "Exec=app --x=1" has the value "app --x=1".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (!fn(key, value)) return;
  }
}

// The string escapes of key files: \s \n \t \r \\.
std::string UnescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Both characters of an escape are consumed together, so an escaped backslash followed by "s"
    // gives a backslash and an "s", not a blank. A backslash at the very end is kept.
    if (c == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      switch (n) {
        case 's': out.push_back(' '); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '\\': out.push_back('\\'); break;
        default: out.push_back('\\'); out.push_back(n); break;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The desktop names of $XDG_CURRENT_DESKTOP, lower-cased ("GNOME:Unity" gives
// "gnome" and "unity"); a desktop's own list comes before the common one.
std::vector<std::string> CurrentDesktops() {
  std::vector<std::string> names;
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string list = value != nullptr ? value : "";
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::string name = list.substr(start, colon - start);
    start = colon + 1;
    bool plain = !name.empty();
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // The name becomes part of a file name, so a slash could lead into another directory; such a
      // name is dropped whole.
      if (c == '/' || c == '.') plain = false;
    }
    if (plain) names.push_back(name);
  }
  return names;
}

// The order is the precedence: user config, system config, user data, system data, and in each
// directory the desktops' own lists before the common one. Files that do not exist are listed too;
// the reader passes over them.
std::vector<std::string> MimeappsFiles() {
  std::vector<std::string> dirs;
  std::string config_home = XdgConfigHome();
  if (!config_home.empty()) dirs.push_back(config_home);
  for (const auto& d : DirList("XDG_CONFIG_DIRS", "/etc/xdg")) dirs.push_back(d);
  std::string data_home = DataHome();
  if (!data_home.empty()) dirs.push_back(Join(data_home, "applications"));
  for (const auto& d : DirList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
    dirs.push_back(Join(d, "applications"));
  }
  const std::vector<std::string> desktops = CurrentDesktops();
  std::vector<std::string> files;
  for (const auto& dir : dirs) {
    for (const auto& desktop : desktops) files.push_back(Join(dir, desktop + "-mimeapps.list"));
    files.push_back(Join(dir, "mimeapps.list"));
  }
  return files;
}

}  // namespace

std::string FindDesktopEntry(std::string_view desktop_id) {
  if (desktop_id.empty() || desktop_id.find('/') != std::string_view::npos ||
      desktop_id == "." || desktop_id == "..") {
    return std::string();
  }
  std::vector<std::string> dirs;
  std::string data_home = DataHome();
  if (!data_home.empty()) dirs.push_back(data_home);
  for (const auto& d : DirList("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) dirs.push_back(d);
  for (const auto& d : dirs) {
    std::string path = Join(Join(d, "applications"), desktop_id);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::string();
}

std::string DesktopDefaultHandler(std::string_view mime_type) {
  std::string found;
  std::string text;
  for (const auto& file : MimeappsFiles()) {
    if (!ReadSmallFile(file, text)) continue;
    ForEachKeyInGroup(text, "Default Applications", [&](std::string_view key, std::string_view value) {
      if (key != mime_type) return true;
      // A list of desktop ids separated by ";": the first that exists wins.
      std::size_t start = 0;
      while (start < value.size()) {
        std::size_t semi = value.find(';', start);
        if (semi == std::string_view::npos) semi = value.size();
        std::string id(value.substr(start, semi - start));
        start = semi + 1;
        if (!id.empty() && !FindDesktopEntry(id).empty()) {
          found = id;
          return false;
        }
      }
      // No id of this line has an entry, so the search goes on, into the next file if need be.
      return true;
    });
    if (!found.empty()) break;
  }
  return found;
}

std::string DesktopEntryExec(std::string_view text) {
  std::string exec;
  ForEachKeyInGroup(text, "Desktop Entry", [&](std::string_view key, std::string_view value) {
    if (key != "Exec") return true;
    exec = UnescapeValue(value);
    return false;
  });
  return exec;
}

std::string ExecToCommandTemplate(std::string_view exec) {
  std::string out;
  bool has_address = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= exec.size()) break;  // a lone "%" at the end is dropped
    char code = exec[++i];
    if (code == '%') {
      out.push_back('%');
    } else if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
      out += "%1";
      has_address = true;
    }
    // any other field code is dropped
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  // Without an address code the address goes last: "app %" loses the "%" and the blank, then
  // becomes "app %1". An empty Exec stays empty, so that the caller still falls back.
  if (!has_address && !out.empty()) out += " %1";
  return out;
}

std::string FindOnPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::string();
  for (const auto& dir : DirList("PATH", "/usr/local/bin:/usr/bin:/bin")) {
    std::string path = Join(dir, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return std::string();
}

bool DesktopHttpCommandTemplate(std::string& out) {
  out.clear();
  std::string id = DesktopDefaultHandler("x-scheme-handler/http");
  if (!id.empty()) {
    std::string text;
    if (ReadSmallFile(FindDesktopEntry(id), text)) {
      std::string exec = DesktopEntryExec(text);
      if (!exec.empty()) out = ExecToCommandTemplate(exec);
    }
  }
  // Reached when there is no handler, when its entry cannot be read, and when it has no Exec
  // value.
  if (out.empty() && !FindOnPath("xdg-open").empty()) out = "xdg-open %1";
  return !out.empty();
}

}  // namespace orv
