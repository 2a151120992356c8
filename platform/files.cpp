/*
 * Opens, replaces, lists and locks files with plain POSIX calls, and turns away what is not a
 * regular file when opening one. A replacement fills a freshly named temporary in the target's own
 * directory and renames it over the target, so readers see the old bytes or the new ones;
 * SaveFileWith alone may fall back to writing in place. BeginReplace, ReplaceWrite and
 * CommitReplace run in that order, and the first failure sticks and stops the later steps. A
 * changed replacement compares first and starts that sequence only once the content differs.
 * Causes travel as errno values or kNotRegularFile.
 */
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

// Symbolic links followed by ResolveLinks before it gives up (as the kernel's limit).
constexpr int kMaxLinkHops = 40;
// Fresh temporary names tried before a replacement gives up.
constexpr int kScratchTries = 32;

FileStepHook g_step_hook = nullptr;

// Runs the hook just ahead of a change on disk, so that it sees the state the steps before have
// left.
void Step() {
  if (g_step_hook != nullptr) g_step_hook();
}

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

void FillInfo(const struct stat& st, FileInfo* info) {
  if (info == nullptr) return;
  info->size = static_cast<int64_t>(st.st_size);
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
  info->owner = static_cast<uint32_t>(st.st_uid);
  info->modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  info->modified_nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  info->accessed_seconds = static_cast<int64_t>(st.st_atim.tv_sec);
  info->accessed_nanoseconds = static_cast<int64_t>(st.st_atim.tv_nsec);
}

// An open that failed because of what sits under the name (a link with
// O_NOFOLLOW, a FIFO without a reader) is reported as "not a regular file".
int OpenError(const std::string& path, int error) {
  // ELOOP can also come from the directories on the way; then lstat fails too and the error is
  // passed on as it was. `error` is a copy of errno, which lstat may overwrite.
  if (error == ELOOP || error == ENXIO || error == EISDIR) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kNotRegularFile;
  }
  return error;
}

// Keeps a just-opened descriptor only when it is a regular file. It was
// opened non-blocking so that a FIFO could not hold us up; on a regular file
// O_NONBLOCK changes nothing, so it stays set.
File KeepRegular(int fd, int* error, FileInfo* info) {
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetError(error, errno);
    return File();
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, kNotRegularFile);
    return File();
  }
  FillInfo(st, info);
  return file;
}

// The process's umask, read at load time, before any thread starts: it can
// only be read by setting it, and a file another thread created in between
// would get the wrong mode. Nothing in the program changes it.
mode_t ReadUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}
const mode_t g_umask = ReadUmask();

// Whether a file created in `directory` asking `mode` gets mode & ~umask
// (a default ACL of the directory gives another mode): found once per
// directory and thread by looking at a file just created there, kept for the
// last few directories.
constexpr std::size_t kPlainDirectories = 8;
struct PlainModes {
  std::string directory;
  uint32_t asked = 0;
  bool used = false;
  bool plain = false;
};
thread_local PlainModes t_plain[kPlainDirectories];
// Slots are overwritten in turn: a ninth directory takes the place of the first.
thread_local std::size_t t_plain_next = 0;

// The mode of the temporary `fd` just created in `directory` asking `mode`:
// mode & ~umask, or what fstat says the first time in a directory. False
// when unknown.
bool CreatedMode(const std::string& directory, uint32_t mode, int fd, uint32_t* created) {
  // Asking 0666 under umask 022 gives 0644.
  const uint32_t plain = mode & ~static_cast<uint32_t>(g_umask) & 07777;
  for (const PlainModes& known : t_plain) {
    if (known.used && known.asked == mode && known.directory == directory) {
      if (!known.plain) return false;
      *created = plain;
      return true;
    }
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  PlainModes& slot = t_plain[t_plain_next];
  t_plain_next = (t_plain_next + 1) % kPlainDirectories;
  slot.directory = directory;
  slot.asked = mode;
  slot.used = true;
  // Only this comparison is remembered. If a default ACL turned the expected 0644 into 0664, the
  // first call reports 0664 and later ones answer that the mode is unknown.
  slot.plain = (st.st_mode & 07777) == plain;
  *created = static_cast<uint32_t>(st.st_mode & 07777);
  return true;
}

// Splits at the last slash: "/a/b" gives "/a", "/a" gives "/", and "b" gives "", which stands for
// the current directory.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// 64 bits of a keyed sequence: the key is read once per process (entropy,
// or the process id and the clock when there is none yet), the counter moves
// on for every name, so a name costs no system call. The O_EXCL retries keep
// the names apart whatever the key.
uint64_t NextScratchBits() {
  static const uint64_t key = [] {
    uint64_t k = 0;
    // GRND_NONBLOCK makes the call fail early in the boot instead of waiting; a short answer
    // counts as failure too.
    if (::getrandom(&k, sizeof k, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof k)) {
      k = static_cast<uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(::time(nullptr));
    }
    return k;
  }();
  static std::atomic<uint64_t> counter{0};
  // splitmix64 of key + counter.
  uint64_t z = key + (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::string ScratchName() {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kRandom = kScratchNameLength - kScratchPrefix.size();
  static_assert(kRandom <= 12, "36^12 < 2^64: one draw gives every character");
  uint64_t bits = NextScratchBits();
  std::string name(kScratchPrefix);
  for (std::size_t i = 0; i < kRandom; ++i) {
    // sizeof counts the closing zero, so the base is 36. Digits come out lowest first: 37 gives
    // "b", "b", then "a" to the end. IsScratchName must accept the same characters.
    name.push_back(kDigits[bits % (sizeof kDigits - 1)]);
    bits /= sizeof kDigits - 1;
  }
  return name;
}

// A new temporary file in `directory` ("" is the current one).
File CreateScratch(const std::string& directory, uint32_t mode, std::string* temp_path, int* error) {
  for (int i = 0; i < kScratchTries; ++i) {
    *temp_path = directory.empty() ? ScratchName()
                 : directory.back() == '/' ? directory + ScratchName()
                                           : directory + "/" + ScratchName();
    Step();
    // O_EXCL fails when the name exists in whatever form, a dangling link included, so the
    // descriptor is that of a new file.
    const int fd = ::open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd >= 0) return File(fd);
    if (errno != EEXIST) {
      SetError(error, errno);
      temp_path->clear();
      return File();
    }
  }
  SetError(error, EEXIST);
  // An empty path tells the caller that there is nothing to unlink; the last name tried belongs to
  // a file made by someone else.
  temp_path->clear();
  return File();
}

void Fail(FileReplacement& r, const std::string& path, int error) {
  // The first failure is kept: later ones, such as a close after a failed write, tend to follow
  // from it.
  if (r.failure.error == 0) r.failure = FileFailure{path, error};
}

// Other errors do not count: after ENOSPC, say, writing in place would empty a file that might not
// be filled again.
bool IsDirectoryNotWritable(int error) { return error == EACCES || error == EPERM; }

}  // namespace

std::string FileErrorText(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  return std::strerror(error);
}

std::string FailureText(const FileFailure& failure) {
  return failure.path + ": " + FileErrorText(failure.error);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

// A close error is lost here; a caller that has to know whether its bytes arrived uses CloseFile
// first.
File::~File() {
  if (fd >= 0) ::close(fd);
}

File OpenForRead(const std::string& path, int* error, FileInfo* info, Links links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    SetError(error, links == Links::kRefuse ? OpenError(path, errno) : errno);
    return File();
  }
  return KeepRegular(fd, error, info);
}

File OpenForWrite(const std::string& path, int* error, uint32_t mode) {
  // There is no O_TRUNC: the file is emptied further down, once fstat has shown that it is a
  // regular one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    SetError(error, OpenError(path, errno));
    return File();
  }
  File file = KeepRegular(fd, error, nullptr);
  if (file.IsOpen() && ::ftruncate(file.fd, 0) != 0) {
    SetError(error, errno);
    return File();
  }
  return file;
}

// Gives 0 at the end of the file and may give fewer than n bytes before it, so callers must loop.
long ReadSome(File& file, void* buffer, std::size_t n, int* error) {
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    SetError(error, errno);
    return -1;
  }
}

bool WriteAll(File& file, const void* data, std::size_t n, int* error) {
  Step();
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // A write may take only a part: of 65536 bytes 10000 may go out, then p moves by 10000 and
    // 55536 are left. After a failure the part already written stays in the file.
    const ssize_t w = ::write(file.fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
      return false;
    }
    // No progress and no error: reported as a full disk, since trying again could loop forever.
    if (w == 0) {
      SetError(error, ENOSPC);
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool SyncFile(File& file, int* error) {
  if (::fsync(file.fd) == 0) return true;
  SetError(error, errno);
  return false;
}

bool CloseFile(File& file, int* error) {
  if (file.fd < 0) return true;
  const int fd = file.fd;
  // Forgotten before the close: Linux frees the number even when close fails, and closing it again
  // could hit a file another thread has just opened.
  file.fd = -1;
  if (::close(fd) == 0 || errno == EINTR) return true;
  SetError(error, errno);
  return false;
}

bool DescribeFile(const File& file, FileInfo* info) {
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool SetFileTimes(File& file, int64_t modified_seconds, int64_t modified_nanoseconds,
                  const int64_t* accessed_seconds, const int64_t* accessed_nanoseconds) {
  // Slot 0 is the access time, slot 1 the modification time; without access seconds UTIME_OMIT
  // leaves the former as it is.
  struct timespec times[2];
  times[0].tv_sec = accessed_seconds != nullptr ? static_cast<time_t>(*accessed_seconds) : 0;
  times[0].tv_nsec = accessed_seconds != nullptr
                         ? static_cast<long>(accessed_nanoseconds != nullptr ? *accessed_nanoseconds : 0)
                         : UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modified_seconds);
  times[1].tv_nsec = static_cast<long>(modified_nanoseconds);
  return ::futimens(file.fd, times) == 0;
}

bool SetFileMode(File& file, uint32_t mode) { return ::fchmod(file.fd, static_cast<mode_t>(mode & 07777)) == 0; }

bool ReadFileBounded(const std::string& path, std::size_t max_bytes, std::string* out, int* error, Links links) {
  out->clear();
  FileInfo info;
  File file = OpenForRead(path, error, &info, links);
  if (!file.IsOpen()) return false;
  if (info.size > 0 && static_cast<uint64_t>(info.size) > max_bytes) {
    SetError(error, EFBIG);
    return false;
  }
  char chunk[65536];
  for (;;) {
    const long got = ReadSome(file, chunk, sizeof chunk, error);
    // `out` keeps what was read before the error, so it only counts after true.
    if (got < 0) return false;
    if (got == 0) return true;
    // The size may have grown since the open: the bound holds for the bytes.
    if (out->size() + static_cast<std::size_t>(got) > max_bytes) {
      SetError(error, EFBIG);
      out->clear();
      return false;
    }
    out->append(chunk, static_cast<std::size_t>(got));
  }
}

// A replacement that is neither committed nor handed over takes its temporary with it.
FileReplacement::~FileReplacement() { AbandonReplace(*this); }

Scratch::Scratch(Scratch&& other) noexcept
    : file(std::move(other.file)), path(std::move(other.path)), directory(std::move(other.directory)) {
  // A moved-from string may still hold text, and the destructor of `other` would then unlink the
  // file that has just changed hands.
  other.path.clear();
  other.directory.clear();
}

Scratch& Scratch::operator=(Scratch&& other) noexcept {
  if (this != &other) {
    // Takes over this object's old file; leaving the block closes and unlinks it.
    Scratch gone(std::move(*this));
    file = std::move(other.file);
    path = std::move(other.path);
    directory = std::move(other.directory);
    other.path.clear();
    other.directory.clear();
  }
  return *this;
}

Scratch::~Scratch() {
  file = File();
  if (!path.empty()) {
    Step();
    ::unlink(path.c_str());
  }
}

bool MakeScratchFor(const std::string& path, Scratch* scratch) {
  *scratch = Scratch();
  const std::string directory = DirectoryOf(path);
  int error = 0;
  // Made with 0666, so BeginReplace takes it over only when asked for that mode and for the same
  // directory.
  scratch->file = CreateScratch(directory, 0666, &scratch->path, &error);
  if (!scratch->file.IsOpen()) {
    scratch->path.clear();
    return false;
  }
  scratch->directory = directory;
  return true;
}

bool BeginReplace(FileReplacement& r, const std::string& path, uint32_t mode, Scratch* made) {
  AbandonReplace(r);
  r.path = path;
  r.failure = FileFailure{};
  // A directory under the name takes no file: the rename would refuse it
  // after every byte was written.
  struct stat old {};
  // lstat, so a link counts as itself: the rename replaces the link and not the file it points to.
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    Fail(r, path, EISDIR);
    return false;
  }
  const std::string directory = DirectoryOf(path);
  int error = 0;
  if (made != nullptr && made->file.IsOpen() && mode == 0666 && made->directory == directory) {
    r.file = std::move(made->file);
    r.temp_path = std::move(made->path);
    // `r` owns the file now; with a path left, the destructor of `made` would unlink it.
    made->path.clear();
  } else {
    r.file = CreateScratch(directory, mode, &r.temp_path, &error);
  }
  if (!r.file.IsOpen()) {
    Fail(r, directory.empty() ? std::string(".") : directory, error);
    return false;
  }
  // It takes the old file's mode; fchmod only when creation gave another.
  uint32_t created = 0;
  r.mode_known = CreatedMode(directory, mode, r.file.fd, &created);
  r.mode = created;
  if (exists && S_ISREG(old.st_mode)) {
    const auto want = static_cast<uint32_t>(old.st_mode & 07777);
    // With an old mode of 0600 and a created mode of 0644 the temporary is set to 0600 before the
    // first byte goes in. If fchmod fails, the work goes on with the mode marked unknown.
    if (!r.mode_known || r.mode != want) {
      r.mode_known = ::fchmod(r.file.fd, static_cast<mode_t>(want)) == 0;
      r.mode = want;
    }
  }
  return true;
}

bool ReplaceWrite(FileReplacement& r, const void* data, std::size_t n) {
  // After a failure writes do nothing, so a caller may check the commit alone.
  if (r.failure.error != 0 || !r.file.IsOpen()) return false;
  int error = 0;
  if (!WriteAll(r.file, data, n, &error)) {
    Fail(r, r.path, error);
    return false;
  }
  return true;
}

namespace {

// Syncs (when durable) and closes the temporary; false, the failure noted,
// when it was not open or either step failed (the temporary is still there).
bool CloseReplaceTemp(FileReplacement& r) {
  if (!r.file.IsOpen() || r.temp_path.empty()) {
    if (r.failure.error == 0) Fail(r, r.path, EBADF);
    return false;
  }
  int error = 0;
  // Synced before the rename, so that after a crash the name does not stand for bytes that never
  // reached the disk.
  if (r.failure.error == 0 && r.durable && !SyncFile(r.file, &error)) Fail(r, r.path, error);
  if (!CloseFile(r.file, &error)) Fail(r, r.path, error);
  return r.failure.error == 0;
}

}  // namespace

bool CommitReplace(FileReplacement& r) {
  if (CloseReplaceTemp(r)) {
    Step();
    // The temporary lies in the same directory, so the rename stays within one file system and
    // swaps the name in one step.
    if (::rename(r.temp_path.c_str(), r.path.c_str()) != 0) Fail(r, r.path, errno);
  }
  if (r.failure.error != 0) {
    AbandonReplace(r);
    return false;
  }
  r.temp_path.clear();
  return true;
}

// Does nothing on an empty or finished replacement and leaves `failure` for the caller to read.
void AbandonReplace(FileReplacement& r) {
  if (r.file.IsOpen()) {
    int ignored = 0;
    CloseFile(r.file, &ignored);
  }
  if (!r.temp_path.empty()) {
    Step();
    ::unlink(r.temp_path.c_str());
    r.temp_path.clear();
  }
}

bool KeepReplaceTemp(FileReplacement& r, std::string* temp_path) {
  temp_path->clear();
  if (!CloseReplaceTemp(r)) {
    AbandonReplace(r);
    return false;
  }
  *temp_path = std::move(r.temp_path);
  // From here on the caller must rename or remove the file; the destructor no longer knows it.
  r.temp_path.clear();
  return true;
}

namespace {

// Reads up to n bytes at `offset` (fewer only at the end); -1 on error.
long ReadAt(File& file, char* buffer, std::size_t n, int64_t offset, int* error) {
  std::size_t got = 0;
  while (got < n) {
    // pread leaves the file's own position alone, so the comparison does not disturb other reads
    // of the same file.
    const ssize_t r = ::pread(file.fd, buffer + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

// The bytes differ from the file after `equal` of them: the replacement
// begins with those, copied from the file.
bool StartChanged(ChangedReplacement& c) {
  const std::string path = c.out.path;
  if (c.same_in_memory) {
    c.same_in_memory = false;
    return BeginReplace(c.out, path) &&
           ReplaceWrite(c.out, c.same_bytes.data(), static_cast<std::size_t>(c.equal));
  }
  File& same = *c.same;
  // Cleared first, so that later calls of ChangedWrite go straight to the temporary.
  c.same = nullptr;
  if (!BeginReplace(c.out, path)) return false;
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block(kBlock, '\0');
  int error = 0;
  for (int64_t at = 0; at < c.equal;) {
    const int64_t left = c.equal - at;
    // With 150000 equal bytes the blocks are 65536, 65536 and 18928.
    const std::size_t want = left < static_cast<int64_t>(kBlock) ? static_cast<std::size_t>(left) : kBlock;
    const long got = ReadAt(same, block.data(), want, at, &error);
    if (got != static_cast<long>(want)) {
      // These bytes were there when they were compared; fewer now means the file has shrunk,
      // reported as EIO.
      Fail(c.out, path, got < 0 ? error : EIO);
      return false;
    }
    if (!ReplaceWrite(c.out, block.data(), want)) return false;
    at += static_cast<int64_t>(want);
  }
  c.buffer = std::string();
  return true;
}

}  // namespace

bool BeginChanged(ChangedReplacement& c, const std::string& path, File* same, bool durable, Scratch* made) {
  AbandonReplace(c.out);
  c.out.durable = durable;
  c.out.failure = FileFailure{};
  c.same = same;
  c.same_in_memory = false;
  c.same_bytes = {};
  c.equal = 0;
  // Without an old file there is nothing to compare, so the temporary is made at once. Otherwise
  // no file is created until the content differs, and `same` must stay open until then or until
  // the commit.
  if (same == nullptr) return BeginReplace(c.out, path, 0666, made);
  c.out.path = path;
  return true;
}

bool BeginChangedFrom(ChangedReplacement& c, const std::string& path, std::string_view bytes, bool durable) {
  AbandonReplace(c.out);
  c.out.durable = durable;
  c.out.failure = FileFailure{};
  c.out.path = path;
  c.same = nullptr;
  c.same_in_memory = true;
  c.same_bytes = bytes;
  c.equal = 0;
  return true;
}

bool ChangedWrite(ChangedReplacement& c, const void* data, std::size_t n) {
  if (c.out.failure.error != 0) return false;
  if (c.same_in_memory) {
    const auto at = static_cast<std::size_t>(c.equal);
    // `equal` never exceeds the size, so the subtraction cannot wrap. With "abcdef" and 4 equal
    // bytes, "ef" still matches, while "efg" is longer than the rest and starts the replacement.
    if (n <= c.same_bytes.size() - at && std::memcmp(c.same_bytes.data() + at, data, n) == 0) {
      c.equal += static_cast<int64_t>(n);
      return true;
    }
    // First the equal bytes, then this block whole: if "abc" matched and "dXf" meets "def", the
    // temporary gets "abc" and "dXf".
    return StartChanged(c) && ReplaceWrite(c.out, data, n);
  }
  if (c.same == nullptr) return ReplaceWrite(c.out, data, n);
  if (c.buffer.size() < n) c.buffer.resize(n);
  int error = 0;
  const long got = ReadAt(*c.same, c.buffer.data(), n, c.equal, &error);
  if (got < 0) {
    Fail(c.out, c.out.path, error);
    return false;
  }
  if (static_cast<std::size_t>(got) == n && std::memcmp(c.buffer.data(), data, n) == 0) {
    c.equal += static_cast<int64_t>(n);
    return true;
  }
  return StartChanged(c) && ReplaceWrite(c.out, data, n);
}

ChangeEnd CommitChanged(ChangedReplacement& c, const FileInfo* keep) {
  if (c.out.failure.error != 0) {
    AbandonReplace(c.out);
    return ChangeEnd::kFailed;
  }
  if (c.same_in_memory) {
    // Nothing was created, so the file keeps its times and `keep` is not applied.
    if (static_cast<std::size_t>(c.equal) == c.same_bytes.size()) {
      c.same_in_memory = false;
      return ChangeEnd::kUnchanged;
    }
    // The new content ends early: 7 equal bytes of an old 10 still need a file of 7.
    if (!StartChanged(c)) {
      AbandonReplace(c.out);
      return ChangeEnd::kFailed;
    }
  } else if (c.same != nullptr) {
    // Every byte matched so far: the file is unchanged unless it goes on.
    char more = 0;
    int error = 0;
    const long got = ReadAt(*c.same, &more, 1, c.equal, &error);
    if (got < 0) {
      Fail(c.out, c.out.path, error);
      return ChangeEnd::kFailed;
    }
    if (got == 0) {
      c.same = nullptr;
      return ChangeEnd::kUnchanged;
    }
    if (!StartChanged(c)) {
      AbandonReplace(c.out);
      return ChangeEnd::kFailed;
    }
  }
  // Done after the last write, which would set a new modification time, and before the rename, so
  // the file appears with these values. A failure here does not stop the replacement.
  if (keep != nullptr) {
    if (!c.out.mode_known || c.out.mode != (keep->mode & 07777)) (void)SetFileMode(c.out.file, keep->mode);
    (void)SetFileTimes(c.out.file, keep->modified_seconds, keep->modified_nanoseconds, &keep->accessed_seconds,
                       &keep->accessed_nanoseconds);
  }
  return CommitReplace(c.out) ? ChangeEnd::kReplaced : ChangeEnd::kFailed;
}

void SetFileStepHook(FileStepHook hook) { g_step_hook = hook; }

bool ReplaceFileWith(const std::string& path, std::string_view bytes, FileFailure* failure, uint32_t mode,
                     bool durable) {
  FileReplacement r;
  r.durable = durable;
  const bool ok = BeginReplace(r, path, mode) && ReplaceWrite(r, bytes.data(), bytes.size()) && CommitReplace(r);
  if (!ok && failure != nullptr) *failure = r.failure;
  return ok;
}

bool SyncFileSystemOf(const std::string& dir, int* error) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  // Flushes the whole file system, not just this directory, so one call can serve many files
  // written without a sync of their own.
  const bool ok = ::syncfs(fd) == 0;
  if (!ok) SetError(error, errno);
  ::close(fd);
  return ok;
}

std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    // A name that does not exist ends the walk too, so a dangling link gives the place where its
    // file would be.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[4096];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    // A full buffer may hold a cut-off target, so the path is given back unresolved.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return path;
    const std::string link(target, static_cast<std::size_t>(n));
    if (link[0] == '/') {
      current = link;
    } else {
      const std::string directory = DirectoryOf(current);
      // A relative target starts at the link's directory: "/etc/a" pointing to "b" gives "/etc/b".
      // The root is treated apart to avoid "//b".
      current = directory.empty() ? link : directory == "/" ? "/" + link : directory + "/" + link;
    }
  }
  return path;
}

bool SaveFileWith(const std::string& path, std::string_view bytes, FileFailure* failure, uint32_t mode) {
  const std::string target = ResolveLinks(path);
  FileReplacement r;
  if (BeginReplace(r, target, mode)) {
    const bool ok = ReplaceWrite(r, bytes.data(), bytes.size()) && CommitReplace(r);
    if (!ok && failure != nullptr) *failure = r.failure;
    return ok;
  }
  FileFailure first = r.failure;
  // The directory takes no new file; a file that exists and may be written
  // is written in place instead.
  if (IsDirectoryNotWritable(first.error) && KindOf(target) == PathKind::kRegular) {
    int error = 0;
    // Writing in place is not one step: the open empties the file, so a failure after it leaves
    // the old content gone.
    File file = OpenForWrite(target, &error, mode);
    if (file.IsOpen() && WriteAll(file, bytes.data(), bytes.size(), &error) && SyncFile(file, &error) &&
        CloseFile(file, &error)) {
      return true;
    }
    first = FileFailure{target, error};
  }
  if (failure != nullptr) *failure = first;
  return false;
}

bool CreateFileWith(const std::string& path, std::string_view bytes, uint32_t mode, int* error) {
  std::string temp;
  File file = CreateScratch(DirectoryOf(path), mode, &temp, error);
  if (!file.IsOpen()) return false;
  bool ok = SetFileMode(file, mode) && WriteAll(file, bytes.data(), bytes.size(), error) && SyncFile(file, error);
  if (!CloseFile(file, error)) ok = false;
  // link fails with EEXIST where rename would replace, so an existing file is never overwritten,
  // and the new one appears with all its bytes.
  if (ok && ::link(temp.c_str(), path.c_str()) != 0) {
    SetError(error, errno);
    ok = false;
  }
  ::unlink(temp.c_str());
  return ok;
}

bool RemoveFile(const std::string& path, int* error) {
  Step();
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  SetError(error, errno);
  return false;
}

bool RenameFile(const std::string& from, const std::string& to, int* error) {
  Step();
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  SetError(error, errno);
  return false;
}

bool MakeDirectory(const std::string& path, uint32_t mode, int* error) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  SetError(error, errno);
  return false;
}

bool RemoveDirectory(const std::string& path, int* error) {
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return true;
  SetError(error, errno);
  return false;
}

namespace {

PathKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::kRegular;
  if (S_ISDIR(mode)) return PathKind::kDirectory;
  if (S_ISLNK(mode)) return PathKind::kLink;
  return PathKind::kOther;
}

// The kind of a listed entry: its d_type, or a stat of it beside the listing
// where the file system leaves the type out.
PathKind KindOfEntry(DIR* dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return PathKind::kRegular;
    case DT_DIR: return PathKind::kDirectory;
    case DT_LNK: return PathKind::kLink;
    case DT_UNKNOWN: break;
    default: return PathKind::kOther;
  }
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return PathKind::kMissing;
  return KindOfMode(st.st_mode);
}

}  // namespace

PathKind KindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return PathKind::kMissing;
  return KindOfMode(st.st_mode);
}

// Follows links, unlike KindOf: a link to a directory is true here and kLink there.
bool IsDirectoryPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RegularFileInfo(const std::string& path, FileInfo* info) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FillInfo(st, info);
  return true;
}

bool ListDirectory(const std::string& path, std::vector<std::string>* names, std::size_t max_names,
                   std::vector<PathKind>* kinds) {
  names->clear();
  if (kinds != nullptr) kinds->clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  // At most max_names are taken, "." and ".." not counted, in the order of the file system. A read
  // error ends the list like its end.
  while (names->size() < max_names) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names->emplace_back(name);
    if (kinds != nullptr) kinds->push_back(KindOfEntry(dir, *entry));
  }
  ::closedir(dir);
  return true;
}

bool IsScratchName(std::string_view name) {
  if (name.size() != kScratchNameLength || name.substr(0, kScratchPrefix.size()) != kScratchPrefix) return false;
  for (char c : name.substr(kScratchPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

LockStatus LockFile(const std::string& path, FileLock* lock, int* error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_CLOEXEC matters here: a program started by this one would otherwise inherit the descriptor
    // and keep the lock alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0644);
    File file = fd >= 0 ? KeepRegular(fd, error, nullptr) : File();
    if (!file.IsOpen()) {
      const int why = fd >= 0 ? kNotRegularFile : OpenError(path, errno);
      if (why != kNotRegularFile) {
        SetError(error, why);
        return LockStatus::kFailed;
      }
      // Something planted under the lock's name: a fresh file takes its place.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        SetError(error, errno);
        return LockStatus::kFailed;
      }
      continue;
    }
    // LOCK_NB answers at once; a lock held by someone else is a status of its own and sets no
    // error.
    while (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return LockStatus::kHeldElsewhere;
      SetError(error, errno);
      return LockStatus::kFailed;
    }
    // The lock lasts as long as this descriptor stays open, so the caller must keep `lock`; the
    // file stays on disk afterwards.
    lock->file = std::move(file);
    return LockStatus::kLocked;
  }
  SetError(error, kNotRegularFile);
  return LockStatus::kFailed;
}

}  // namespace orv
