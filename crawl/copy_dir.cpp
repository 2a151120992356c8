#include "crawl/copy_dir.h"

#include <cerrno>

#include "base/paths.h"
#include "base/texts.h"

namespace orv {

namespace {

// A local name is one file name; the note never holds more.
constexpr std::size_t kNoteMaxBytes = 255;
// More names than a full map can make: a directory beyond that is not ours to sweep.
constexpr std::size_t kMaxSweptNames = 1u << 20;

bool AllOf(std::string_view text, bool (*pred)(char)) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Temporaries of earlier versions of this program: a body's
// "<name>.orvtmp<pid>_<n>", a rewrite's ".rewrite-XXXXXX" and the map's
// "file.bin.tmp-XXXXXX".
bool IsOlderTemporary(std::string_view name) {
  const std::size_t mark = name.rfind(".orvtmp");
  if (mark != std::string_view::npos && mark > 0) {
    const std::string_view tail = name.substr(mark + 7);
    const std::size_t underscore = tail.find('_');
    if (underscore != std::string_view::npos && underscore > 0 && underscore + 1 < tail.size() &&
        AllOf(tail.substr(0, underscore), IsDigit) && AllOf(tail.substr(underscore + 1), IsDigit)) {
      return true;
    }
  }
  for (std::string_view prefix : {std::string_view(".rewrite-"), std::string_view("file.bin.tmp-")}) {
    if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix &&
        AllOf(name.substr(prefix.size()), IsAlnum)) {
      return true;
    }
  }
  return false;
}

// A noted name must name a page file of this directory and nothing else.
bool IsPageName(std::string_view name) {
  return !name.empty() && name.size() <= kNoteMaxBytes && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos && !IsRunFileName(name);
}

}  // namespace

LockStatus LockCopyDir(const std::string& dir, FileLock* lock, FileFailure* failure) {
  const std::string path = JoinPath(dir, kRunLockName);
  int error = 0;
  const LockStatus status = LockFile(path, lock, &error);
  if (status == LockStatus::kFailed && failure != nullptr) *failure = FileFailure{path, error};
  return status;
}

void SweepScratchDirectory(const std::string& dir) {
  std::vector<std::string> names;
  if (ListDirectory(dir, &names, kMaxSweptNames)) {
    for (const std::string& name : names) {
      const std::string path = JoinPath(dir, name);
      if (KindOf(path) != PathKind::kDirectory) RemoveFile(path);
    }
  }
  RemoveDirectory(dir);
}

void TidyCopyDir(const std::string& dir) {
  std::vector<std::string> names;
  if (ListDirectory(dir, &names, kMaxSweptNames)) {
    for (const std::string& name : names) {
      if (IsScratchName(name) || IsOlderTemporary(name)) {
        const std::string path = JoinPath(dir, name);
        if (KindOf(path) != PathKind::kDirectory) {
          RemoveFile(path);
        } else if (IsScratchName(name)) {
          SweepScratchDirectory(path);  // fetches made ahead by a run that stopped hard
        }
      }
    }
  }
  const std::string temp = JoinPath(dir, kLinksTempName);
  const std::string note = JoinPath(dir, kLinksNoteName);
  const PathKind temp_kind = KindOf(temp);
  if (temp_kind == PathKind::kRegular) {
    std::string name;
    if (ReadFileBounded(note, kNoteMaxBytes, &name) && IsPageName(name)) {
      const std::string page = JoinPath(dir, name);
      // The page missing: the run stopped before the rewritten page was in
      // place, and LINKS.TMP is the page whole. Otherwise the page was
      // written again and LINKS.TMP is only its old copy.
      if (KindOf(page) == PathKind::kMissing) {
        RenameFile(temp, page);
      } else {
        RemoveFile(temp);
      }
    }
    // Without a usable note the page's name is unknown: LINKS.TMP stays
    // (never a local name, so nothing of the copy overwrites it).
  } else if (temp_kind == PathKind::kLink || temp_kind == PathKind::kOther) {
    RemoveFile(temp);
  }
  RemoveFile(note);
}

}  // namespace orv
