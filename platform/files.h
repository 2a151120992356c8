#pragma once
// The one door to the disk. Every open refuses what is not a regular file and
// (unless told otherwise) never follows a symbolic link; every write is
// checked; a file is replaced through a short temporary name beside it, made
// durable with fsync before the rename (unless the caller makes a whole batch
// durable at once, see FileReplacement::durable and SyncFileSystemOf).
// Failures come back as errno values
// (kNotRegularFile for "something else under that name").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The error of an open that found a FIFO, a device, a directory or a socket.
inline constexpr int kNotRegularFile = -1;

// Temporary names: this prefix and a fixed count of letters and digits, so a
// temporary fits the file system's name limit whatever the final name is.
inline constexpr std::string_view kScratchPrefix = ".orvtmp";
inline constexpr std::size_t kScratchNameLength = 15;

// The system's text for an error value ("not a regular file" for kNotRegularFile).
std::string FileErrorText(int error);

// Where a file operation failed and why (error 0: nothing failed).
struct FileFailure {
  std::string path;
  int error = 0;
};
// "path: reason".
std::string FailureText(const FileFailure& failure);

struct FileInfo {
  int64_t size = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  int64_t accessed_seconds = 0;
  int64_t accessed_nanoseconds = 0;
};

// An open file descriptor, closed when the record goes.
struct File {
  int fd = -1;
  File() = default;
  explicit File(int descriptor) : fd(descriptor) {}
  File(File&& other) noexcept : fd(other.fd) { other.fd = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  bool IsOpen() const { return fd >= 0; }
};

enum class Links { kRefuse, kFollow };

// Opens a regular file for reading. A symbolic link (with Links::kRefuse) or
// anything but a regular file is refused without blocking. A closed File and
// *error set on failure; *info (optional) describes the file.
File OpenForRead(const std::string& path, int* error = nullptr, FileInfo* info = nullptr,
                 Links links = Links::kRefuse);
// Opens a regular file for writing in place, creating it (with `mode`, less the
// umask) or emptying it. A link or any other kind of file is refused.
File OpenForWrite(const std::string& path, int* error = nullptr, uint32_t mode = 0666);

// Reads up to n bytes: the count, 0 at the end, -1 on error (*error set).
long ReadSome(File& file, void* buffer, std::size_t n, int* error = nullptr);
// Writes all n bytes; false (and *error) on the first failed or empty write.
bool WriteAll(File& file, const void* data, std::size_t n, int* error = nullptr);
bool SyncFile(File& file, int* error = nullptr);
// Closes and reports what the close said (a delayed write error shows here).
bool CloseFile(File& file, int* error = nullptr);
bool DescribeFile(const File& file, FileInfo* info);
// Sets the modification (and, when given, access) time; the other stays.
bool SetFileTimes(File& file, int64_t modified_seconds, int64_t modified_nanoseconds,
                  const int64_t* accessed_seconds = nullptr, const int64_t* accessed_nanoseconds = nullptr);
bool SetFileMode(File& file, uint32_t mode);

// Reads a whole regular file of at most max_bytes (links refused unless
// told). False when it cannot be opened or read, or is larger (*error EFBIG).
bool ReadFileBounded(const std::string& path, std::size_t max_bytes, std::string* out, int* error = nullptr,
                     Links links = Links::kRefuse);

// A file being replaced: bytes go to a temporary beside the final path, which
// CommitReplace renames over whatever is there (a link, a FIFO, a file).
// Dropped without a commit, the temporary is removed.
struct FileReplacement {
  File file;
  std::string path;       // the final name
  std::string temp_path;  // the temporary, until committed or removed
  FileFailure failure;    // the first failure
  // False: no fsync of its own before the rename. For files written by the
  // thousand (a copy's resources), whose writer syncs the file system once
  // before it records them; the rename still never exposes a partial file to
  // a reader, only a crash of the system itself can lose unsynced bytes.
  bool durable = true;
  // The temporary's permission bits, when known (the creation's or the old
  // file's, which it took).
  uint32_t mode = 0;
  bool mode_known = false;
  ~FileReplacement();
};
// A temporary made ahead of the replacement that takes it (on another
// thread, say), with a replacement's default mode; removed when the record
// goes unless a replacement took it.
struct Scratch {
  File file;
  std::string path;
  std::string directory;  // where it was made
  Scratch() = default;
  Scratch(Scratch&& other) noexcept;
  Scratch& operator=(Scratch&& other) noexcept;
  ~Scratch();
};
// Makes `scratch` in the directory of the file at `path`, for the replacement
// of that file. False (and *scratch empty) when it could not.
bool MakeScratchFor(const std::string& path, Scratch* scratch);

// Creates the temporary, or takes `made` when it is open and was made in the
// directory of `path`. It takes the mode of a regular file now at `path`,
// else `mode` less the umask. False with replacement.failure set.
bool BeginReplace(FileReplacement& replacement, const std::string& path, uint32_t mode = 0666,
                  Scratch* made = nullptr);
bool ReplaceWrite(FileReplacement& replacement, const void* data, std::size_t n);
// fsync (when durable), close, rename. False (temporary removed, the old file as it was) when
// any write, the sync, the close or the rename failed.
bool CommitReplace(FileReplacement& replacement);
void AbandonReplace(FileReplacement& replacement);
// Closes the temporary (fsync when durable) without renaming it and hands it
// over: *temp_path names it, and the caller puts it in place or removes it.
// False (temporary removed) when a write, the sync or the close failed.
bool KeepReplaceTemp(FileReplacement& replacement, std::string* temp_path);

// Bytes meant to replace the regular file at `path`, written only when they
// differ from it. Comparing, they are checked against the file as they come
// and the replacement begins at the first difference (the equal part copied
// from the file first), so a file that already holds them is never touched.
// Not comparing, they go straight into a replacement.
struct ChangedReplacement {
  FileReplacement out;
  File* same = nullptr;   // comparing: the file as it is, read at offsets of its own
  // Comparing with the file's bytes held by the caller (see BeginChangedFrom).
  bool same_in_memory = false;
  std::string_view same_bytes;
  int64_t equal = 0;      // comparing: bytes found equal so far
  std::string buffer;     // comparing: the file's bytes read for one write
};
// Compares with `same` (the file at `path`, opened by the caller, who may go
// on reading it and keeps it open until CommitChanged; its offset is never
// moved), or, when null, begins the replacement at once. False with
// replacement.out.failure set when the temporary cannot be made.
// `made`, when given, is taken as BeginReplace takes it.
bool BeginChanged(ChangedReplacement& replacement, const std::string& path, File* same, bool durable = true,
                  Scratch* made = nullptr);
// The same comparing with `bytes`, all that the file at `path` holds, read
// by the caller (who keeps them until CommitChanged): the file itself is
// neither opened nor read, and the equal part a change begins with is
// copied from `bytes`.
bool BeginChangedFrom(ChangedReplacement& replacement, const std::string& path, std::string_view bytes,
                      bool durable = true);
bool ChangedWrite(ChangedReplacement& replacement, const void* data, std::size_t n);
enum class ChangeEnd { kUnchanged, kReplaced, kFailed };
// Ends the bytes. kUnchanged when the file held exactly them (nothing was
// written). Otherwise the replacement takes the mode and times of `keep`
// (when given; a file system that refuses them still gets the file) and is
// committed: kReplaced, or kFailed (the file as it was, out.failure set).
ChangeEnd CommitChanged(ChangedReplacement& replacement, const FileInfo* keep = nullptr);

// For tests of interrupted runs: called before every step of this layer that
// changes the disk (a temporary made, bytes written, a rename, a removal).
// None by default.
using FileStepHook = void (*)();
void SetFileStepHook(FileStepHook hook);
// All of the above for bytes in memory.
bool ReplaceFileWith(const std::string& path, std::string_view bytes, FileFailure* failure = nullptr,
                     uint32_t mode = 0666, bool durable = true);
// Makes everything written to the file system holding `dir` durable (syncfs).
bool SyncFileSystemOf(const std::string& dir, int* error = nullptr);

// Saves bytes to a file the user names, which may be a symbolic link (a
// dotfile kept elsewhere): the link's final target is replaced, and when its
// directory cannot take a temporary but the file itself is writable, the
// file is rewritten in place.
bool SaveFileWith(const std::string& path, std::string_view bytes, FileFailure* failure = nullptr,
                  uint32_t mode = 0666);
// The final target of `path` when it is a symbolic link (chains followed,
// relative targets taken from the link's directory); `path` itself otherwise
// or when the chain is too long.
std::string ResolveLinks(const std::string& path);

// Writes the file in full under a temporary name and links it into place; an
// existing file is never replaced (*error EEXIST).
bool CreateFileWith(const std::string& path, std::string_view bytes, uint32_t mode, int* error = nullptr);

// Removes a name (a link itself, never its target). True when it is gone.
bool RemoveFile(const std::string& path, int* error = nullptr);
bool RenameFile(const std::string& from, const std::string& to, int* error = nullptr);
bool MakeDirectory(const std::string& path, uint32_t mode, int* error = nullptr);
// Removes an empty directory (a link is not followed). True when it is gone.
bool RemoveDirectory(const std::string& path, int* error = nullptr);

enum class PathKind { kMissing, kRegular, kDirectory, kLink, kOther };
// What the name itself is (a link is not followed).
PathKind KindOf(const std::string& path);
// True when the path, links followed, is a directory.
bool IsDirectoryPath(const std::string& path);
// Facts of a regular file under `path` (a link is not followed); false otherwise.
bool RegularFileInfo(const std::string& path, FileInfo* info);
// The names in a directory ("." and ".." left out), at most max_names of them;
// with `kinds`, also what each name is (as KindOf says, from the listing
// itself where the file system tells, so mostly without a stat per name).
bool ListDirectory(const std::string& path, std::vector<std::string>* names, std::size_t max_names = 1u << 20,
                   std::vector<PathKind>* kinds = nullptr);
// True for a name this layer gives its temporaries.
bool IsScratchName(std::string_view name);

// An exclusive lock held on a lock file for as long as the record lives.
struct FileLock {
  File file;
};
enum class LockStatus { kLocked, kHeldElsewhere, kFailed };
// Takes the lock on the file at `path` (created when missing; something
// other than a regular file there is replaced). Never waits.
LockStatus LockFile(const std::string& path, FileLock* lock, int* error = nullptr);

}  // namespace orv
