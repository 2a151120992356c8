#pragma once
// Checks a copy on disk without the network, as a browser opening it from
// the disk would meet its references: every link of every page (.htm,
// .html) and stylesheet (.css) of the copy's directory, read with the same
// tokenizer, character-reference decoding and CSS scanner as the rewriter
// that wrote them.
//
// A reference opens locally when it names a regular file inside the copy
// (resolved against the page's own directory, links never followed), online
// when it is an absolute http or https address, and is missing otherwise,
// also when it leads outside the copy. Links that are no addresses (mailto:,
// javascript:, data:, other schemes, a fragment alone, empty) are not
// counted. Files are read in fixed-size pieces: memory stays bounded
// whatever the size of a page.
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// Missing references listed one by one; the rest are counted.
inline constexpr std::size_t kVerifyMissingCapacity = 10000;
// Files of the copy's directory looked at, at most.
inline constexpr std::size_t kVerifyFileCapacity = 1u << 20;

struct MissingReference {
  std::string page;       // the page or stylesheet, its name in the copy
  std::string reference;  // the reference as the page holds it (decoded)
};

struct CopyCheck {
  bool read = false;      // the directory could be listed
  int64_t pages = 0;      // pages read
  int64_t stylesheets = 0;
  int64_t references = 0;  // local + online + missing
  int64_t local = 0;
  int64_t online = 0;
  int64_t missing = 0;
  std::vector<MissingReference> missing_references;  // at most kVerifyMissingCapacity, in order met
  std::vector<std::string> unreadable;               // pages or stylesheets that could not be read
};

// Checks every page and stylesheet directly in `dir` (names sorted; links,
// temporaries and anything but regular files are not read). The names in
// `written_after` are files the caller writes into `dir` once the check is
// done (a run's report): they are not read, and references to them open.
CopyCheck VerifyCopy(const std::string& dir, const std::vector<std::string>& written_after = {});

}  // namespace orv
