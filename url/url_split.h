#pragma once
// Recognising, splitting and comparing web addresses. Positional rules; every
// output is optional (null skips the writing) and is emptied first; every
// part is cut to its capacity (characters, terminator not counted).
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::size_t kUrlHostCapacity = 99;
inline constexpr std::size_t kUrlPathCapacity = 999;
inline constexpr std::size_t kUrlQueryCapacity = 999;
inline constexpr std::size_t kUrlRequestCapacity = 1999;
inline constexpr std::size_t kUrlHostNameCapacity = 94;
inline constexpr std::size_t kUrlPortTextCapacity = 9;
inline constexpr std::size_t kUrlCutFragmentCapacity = 2000;
inline constexpr std::size_t kUrlDirCapacity = 255;
inline constexpr std::size_t kUrlFileCapacity = 255;

// 1 for a web address ("http://" + 1 char, or "www." + 1 char, any case), else 0.
int UrlSplit(std::string_view address, std::string* host, std::string* path, std::string* query);
int UrlSplitRequest(std::string_view address, std::string* host, std::string* request);
// Host name before ":" and the port after it (-1 when none). Always 1.
int UrlSplitHostPort(std::string_view host_port, std::string* name, int32_t* port);
int UrlIsWebAddress(std::string_view address);
int UrlIsPlainRelative(std::string_view text);
// The text before the first "#", at most 2000 characters.
std::string UrlCutFragment(std::string_view text);
int UrlSameHost(std::string_view a, std::string_view b);
// 1 when `link` is on the start's host and in or below the start's directory.
// A link directory shorter than the start's lies outside it (0).
int UrlSameDirectory(std::string_view start, std::string_view link);
int UrlSplitDirFile(std::string_view path, std::string* dir, std::string* file);

}  // namespace orv
