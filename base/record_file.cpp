/*
 * Moves bytes between callers and a plain file, a replacement file or memory through one buffer.
 * When writing, position counts the bytes waiting in the buffer; when reading, it is the next
 * unread byte and valid marks the end of the data. The typed writers end in RfWrite and the typed
 * readers in RfRead. Write errors are noted in the record and reported at the close, so a file
 * being written must go through RfClose: dropping the object loses whatever still sits in the
 * buffer.
 */
#include "base/record_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orv {

namespace {

File& Out(RecordFile& file) { return file.replacement ? file.replacement->file : file.file; }

// In replace mode the temporary's path is named, since that is the file the write went to.
const std::string& OutPath(const RecordFile& file, const std::string& fallback) {
  return file.replacement ? file.replacement->path : fallback;
}

// The first error is kept because later ones are often its consequences; an error of 0 means none
// is noted yet.
void NoteFailure(RecordFile& file, int error) {
  file.failed = true;
  if (file.failure.error == 0) file.failure = FileFailure{OutPath(file, file.failure.path), error};
}

bool WriteOut(RecordFile& file, const char* data, std::size_t n) {
  int error = 0;
  if (WriteAll(Out(file), data, n, &error)) return true;
  NoteFailure(file, error);
  return false;
}

// The memory branch resets position, so the second branch is then skipped. After a failed write
// position is reset too: the writer carries on and failed records the loss.
void Flush(RecordFile& file) {
  if (file.position > 0 && file.in_memory) {
    file.memory.append(file.buffer.data(), static_cast<std::size_t>(file.position));
    file.position = 0;
  }
  if (file.position > 0) {
    WriteOut(file, file.buffer.data(), static_cast<std::size_t>(file.position));
    file.position = 0;
  }
}

std::unique_ptr<RecordFile> MakeRecord(int32_t mode, int32_t buffer_size) {
  auto file = std::make_unique<RecordFile>();
  // The floor keeps size - 1 positive, so small fields can be buffered whatever size was asked
  // for, even 0 or a negative one.
  file->size = buffer_size < 16 ? 16 : buffer_size;
  file->buffer.assign(static_cast<std::size_t>(file->size), '\0');
  file->mode = mode;
  return file;
}

}  // namespace

std::unique_ptr<RecordFile> RfOpen(const std::string& path, int32_t mode, int32_t buffer_size) {
  if (path.empty()) return nullptr;
  // Any mode other than kRfWrite opens for reading, and the record's mode is normalised the same
  // way below.
  File opened = mode == kRfWrite ? OpenForWrite(path, nullptr, 0600)
                                 : OpenForRead(path, nullptr, nullptr, Links::kFollow);
  if (!opened.IsOpen()) return nullptr;
  auto file = MakeRecord(mode == kRfWrite ? kRfWrite : kRfRead, buffer_size);
  file->file = std::move(opened);
  file->failure.path = path;
  return file;
}

std::unique_ptr<RecordFile> RfOpenDefault(const std::string& path, int32_t mode) {
  return RfOpen(path, mode, kRecordBufferSize);
}

std::unique_ptr<RecordFile> RfOpenReplace(const std::string& path, int32_t buffer_size, RfLinks links,
                                          FileFailure* failure) {
  if (path.empty()) return nullptr;
  const std::string target = links == RfLinks::kFollow ? ResolveLinks(path) : path;
  auto replacement = std::make_unique<FileReplacement>();
  // A new file stays owner-only; a replaced one keeps its permissions.
  if (!BeginReplace(*replacement, target, 0600)) {
    const int error = replacement->failure.error;
    // This fallback needs an existing regular file and a refusal for lack of permission. Other
    // errors, such as a missing directory, go back to the caller.
    if (links == RfLinks::kFollow && (error == EACCES || error == EPERM) && KindOf(target) == PathKind::kRegular) {
      // The bytes gather in memory and go over the file itself at the close.
      auto file = MakeRecord(kRfWrite, buffer_size);
      file->in_memory = true;
      file->in_place_path = target;
      file->failure.path = target;
      return file;
    }
    if (failure != nullptr) *failure = replacement->failure;
    return nullptr;
  }
  auto file = MakeRecord(kRfWrite, buffer_size);
  file->replacement = std::move(replacement);
  return file;
}

std::unique_ptr<RecordFile> RfOpenBytes(std::string_view bytes) {
  // The buffer takes the whole input, since a memory reader is not refilled later. The cap keeps
  // the size within int32_t. Three bytes give a buffer of 16 with valid at 3, so the padding is
  // not read as data.
  auto file = MakeRecord(kRfRead, static_cast<int32_t>(std::min<std::size_t>(bytes.size(), 0x7FFFFFF0)));
  file->in_memory = true;
  std::size_t n = std::min<std::size_t>(bytes.size(), file->buffer.size());
  if (n > 0) std::memcpy(file->buffer.data(), bytes.data(), n);
  file->valid = static_cast<int32_t>(n);
  return file;
}

std::unique_ptr<RecordFile> RfOpenMemoryWriter(int32_t buffer_size) {
  auto file = MakeRecord(kRfWrite, buffer_size);
  file->in_memory = true;
  return file;
}

std::string RfTakeBytes(RecordFile& file) {
  // The last bytes written may still be in the buffer and have to join the rest first.
  Flush(file);
  return std::move(file.memory);
}

bool RfClose(std::unique_ptr<RecordFile> file, FileFailure* failure) {
  if (!file) return false;
  bool ok = true;
  if (file->in_memory) {
    Flush(*file);
    ok = !file->failed;
    // The target is opened only now, when all bytes are gathered, because opening it for writing
    // empties it.
    if (ok && !file->in_place_path.empty()) {
      int error = 0;
      File out = OpenForWrite(file->in_place_path, &error);
      // The chain stops at the first step that fails, so error belongs to that step.
      ok = out.IsOpen() && WriteAll(out, file->memory.data(), file->memory.size(), &error) &&
           SyncFile(out, &error) && CloseFile(out, &error);
      if (!ok) file->failure = FileFailure{file->in_place_path, error};
    }
  } else if (file->replacement) {
    Flush(*file);
    // An incomplete temporary must not be renamed over the old file, so an earlier write error
    // rules out the commit.
    if (file->failed) {
      AbandonReplace(*file->replacement);
      ok = false;
    } else if (!CommitReplace(*file->replacement)) {
      file->failure = file->replacement->failure;
      ok = false;
    }
  } else {
    if (file->mode == kRfWrite) Flush(*file);
    // A failed read does not make the close fail; readers learn of it from RfIntact.
    ok = !(file->mode == kRfWrite && file->failed);
    int error = 0;
    if (!CloseFile(file->file, &error)) {
      if (file->failure.error == 0) file->failure.error = error;
      ok = false;
    }
  }
  if (!ok && failure != nullptr) *failure = file->failure;
  return ok;
}

void RfAbandon(std::unique_ptr<RecordFile> file) { file.reset(); }

// The result is n even when the system write fails, so callers must look at failed or at the
// result of RfClose. 0 means nothing to write or a record open for reading.
int32_t RfWrite(RecordFile& file, const void* bytes, int32_t n) {
  if (n <= 0 || file.mode != kRfWrite) return 0;
  // At most size - 1 bytes wait in the buffer. With a size of 10000 and 9999 waiting, one more
  // byte makes 10000, so the 9999 go out first.
  if (file.position + n > file.size - 1) Flush(file);
  // The test above has already flushed in this case, so the bytes written earlier stay ahead of
  // these.
  if (n > file.size - 1) {
    // Larger than the whole buffer: straight through, nothing is cut.
    if (file.in_memory) {
      file.memory.append(static_cast<const char*>(bytes), static_cast<std::size_t>(n));
    } else {
      WriteOut(file, static_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    return n;
  }
  std::memcpy(file.buffer.data() + file.position, bytes, static_cast<std::size_t>(n));
  file.position += n;
  return n;
}

int32_t RfRead(RecordFile& file, void* destination, int32_t n) {
  if (file.mode != kRfRead || n <= 0) return 0;
  if (n > file.size) n = file.size;
  int32_t remaining = file.valid - file.position;
  // Unread bytes move to the front and the rest of the buffer is refilled behind them. With a
  // buffer of 16 and reads of 13, the first read leaves 3, and the second moves those 3 and asks
  // for 13 more.
  if (remaining < n) {
    std::memmove(file.buffer.data(), file.buffer.data() + file.position,
                 static_cast<std::size_t>(remaining));
    int32_t filled = remaining;
    while (!file.in_memory && filled < file.size) {
      int error = 0;
      const long r = ReadSome(file.file, file.buffer.data() + filled,
                              static_cast<std::size_t>(file.size - filled), &error);
      if (r < 0) {
        // The bytes gathered so far stay valid at the front of the buffer, though this call
        // delivers none of them.
        NoteFailure(file, error);
        file.valid = filled;
        file.position = 0;
        return -1;
      }
      if (r == 0) break;
      filled += static_cast<int32_t>(r);
    }
    file.valid = filled;
    file.position = 0;
    if (n > file.valid) n = file.valid;
  }
  std::memcpy(destination, file.buffer.data() + file.position, static_cast<std::size_t>(n));
  file.position += n;
  return n;
}

// Loops because one RfRead gives at most a buffer's worth. An error sets ended as well as the end
// of data does, and part of destination may be filled by then. n of 0 succeeds.
bool RfReadBytes(RecordFile& file, void* destination, int32_t n) {
  char* out = static_cast<char*>(destination);
  while (n > 0) {
    int32_t got = RfRead(file, out, n);
    if (got <= 0) {
      file.ended = true;
      return false;
    }
    out += got;
    n -= got;
  }
  return true;
}

// Reads and discards rather than seeking, so it works alike for files and memory.
bool RfSkip(RecordFile& file, int32_t n) {
  char scratch[512];
  while (n > 0) {
    int32_t step = std::min<int32_t>(n, static_cast<int32_t>(sizeof scratch));
    if (!RfReadBytes(file, scratch, step)) return false;
    n -= step;
  }
  return true;
}

void RfWriteInt8(RecordFile& file, uint8_t value) { RfWrite(file, &value, 1); }

void RfWriteUInt16(RecordFile& file, uint16_t value) {
  // Splitting by shifts fixes the order whatever the machine's own: 0x1234 is stored as 34 12.
  unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                            static_cast<unsigned char>(value >> 8)};
  RfWrite(file, bytes, 2);
}

void RfWriteInt16(RecordFile& file, int16_t value) {
  RfWriteUInt16(file, static_cast<uint16_t>(value));
}

bool RfReadUInt8(RecordFile& file, uint8_t* value) {
  unsigned char b = 0;
  if (!RfReadBytes(file, &b, 1)) return false;
  *value = b;
  return true;
}

bool RfReadUInt16(RecordFile& file, uint16_t* value) {
  unsigned char bytes[2];
  if (!RfReadBytes(file, bytes, 2)) return false;
  *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

bool RfReadInt16(RecordFile& file, int16_t* value) {
  uint16_t u = 0;
  if (!RfReadUInt16(file, &u)) return false;
  *value = static_cast<int16_t>(u);
  return true;
}

bool RfWriteText(RecordFile& file, std::string_view text) {
  // A 16-bit length cannot describe more; callers keep texts far below this.
  std::size_t n = std::min<std::size_t>(text.size(), 0x7FFF);
  RfWriteInt16(file, static_cast<int16_t>(n));
  // An empty text counts as written, since 0 equals 0.
  return RfWrite(file, text.data(), static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

bool RfReadTextInto(RecordFile& file, std::string& out, std::size_t size) {
  out.clear();
  int16_t n = 0;
  if (!RfReadInt16(file, &n)) return false;
  // A negative length gives no distance to skip, so the fields after it cannot be found.
  if (n < 0) {
    file.damaged = true;
    return false;
  }
  // Size 0 is tested first because size - 1 would wrap around. With a size of 200, 199 characters
  // fit and 200 do not.
  if (size == 0 || static_cast<std::size_t>(n) > size - 1) {
    RfSkip(file, n);  // keeps the following fields readable
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  std::size_t got = 0;
  while (got < out.size()) {
    int32_t r = RfRead(file, out.data() + got, static_cast<int32_t>(out.size() - got));
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got < out.size()) {
    file.ended = true;
    // What did arrive is kept: a length of 10 followed by "abc" leaves "abc" and returns false.
    out.resize(got);
    return false;
  }
  return true;
}

std::string RfReadNewText(RecordFile& file, std::size_t max_size) {
  std::string out;
  int16_t n = 0;
  if (!RfReadInt16(file, &n)) return out;
  if (n < 0) {
    file.damaged = true;
    return out;
  }
  // A stored length of 250 with max_size 200 keeps 199 and skips 51 below, so the next field
  // starts in the right place.
  std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n),
                                           max_size == 0 ? 0 : max_size - 1);
  out.resize(keep);
  // A cut text gives "", unlike RfReadTextInto, which keeps the part it got.
  if (!RfReadBytes(file, out.data(), static_cast<int32_t>(keep))) {
    out.clear();
    return out;
  }
  RfSkip(file, n - static_cast<int32_t>(keep));
  return out;
}

bool RfWriteSignature(RecordFile& file, std::string_view text) {
  return RfWrite(file, text.data(), static_cast<int32_t>(text.size())) ==
         static_cast<int32_t>(text.size());
}

bool RfCheckSignature(RecordFile& file, std::string_view text) {
  std::string got(text.size(), '\0');
  // Too few bytes also set ended, while a mismatch of full length leaves the flags alone.
  if (!RfReadBytes(file, got.data(), static_cast<int32_t>(got.size()))) return false;
  return got == text;
}

}  // namespace orv
