#pragma once
// Path helpers. Paths are byte strings with "/" as the separator; a path
// holds at most kPathCapacity - 1 characters.
#include <string>
#include <string_view>

namespace orv {

// Path of the running executable with its file name replaced by `file_name`.
std::string ModuleFilePath(std::string_view file_name);
// The directory of `path` (up to its last "/") followed by the name of `file`.
std::string ReplaceFileName(std::string_view path, std::string_view file);
// Name and extension of `path` without its directory.
std::string FileNameOnly(std::string_view path);
// Name of `path` without directory and without extension.
std::string FileBaseName(std::string_view path);
// `directory` + "/" (unless it already ends with one) + `name`; an empty
// directory gives "/" + name.
std::string JoinPath(std::string_view directory, std::string_view name);
// Creates every missing directory on `path`, outermost first; stops quietly at
// the first one that cannot be made. Returns whether `path` is now a directory.
bool EnsureDirectory(std::string_view path);

}  // namespace orv
