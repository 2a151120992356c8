#include "base/record_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

bool WriteAllFd(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void Flush(RecordFile& file) {
  if (file.position > 0 && file.in_memory) {
    file.memory.append(file.buffer.data(), static_cast<std::size_t>(file.position));
    file.position = 0;
  }
  if (file.position > 0) {
    if (!WriteAllFd(file.fd, file.buffer.data(), static_cast<std::size_t>(file.position))) {
      file.failed = true;
    }
    file.position = 0;
  }
}

std::unique_ptr<RecordFile> MakeRecord(int fd, int32_t mode, int32_t buffer_size) {
  auto file = std::make_unique<RecordFile>();
  file->size = buffer_size < 16 ? 16 : buffer_size;
  file->buffer.assign(static_cast<std::size_t>(file->size), '\0');
  file->mode = mode;
  file->fd = fd;
  return file;
}

}  // namespace

RecordFile::~RecordFile() {
  if (fd >= 0) ::close(fd);
  if (!temp_path.empty()) ::unlink(temp_path.c_str());
}

std::unique_ptr<RecordFile> RfOpen(const std::string& path, int32_t mode, int32_t buffer_size) {
  if (path.empty()) return nullptr;
  int fd = mode == kRfWrite ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                            : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return MakeRecord(fd, mode == kRfWrite ? kRfWrite : kRfRead, buffer_size);
}

std::unique_ptr<RecordFile> RfOpenDefault(const std::string& path, int32_t mode) {
  return RfOpen(path, mode, kRecordBufferSize);
}

std::unique_ptr<RecordFile> RfOpenReplace(const std::string& path, int32_t buffer_size) {
  if (path.empty()) return nullptr;
  std::string temp = path + ".tmp-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return nullptr;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The new file takes the old one's permissions (a new file stays owner-only).
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);
  auto file = MakeRecord(fd, kRfWrite, buffer_size);
  file->final_path = path;
  file->temp_path = name.data();
  return file;
}

std::unique_ptr<RecordFile> RfOpenBytes(std::string_view bytes) {
  auto file = MakeRecord(-1, kRfRead, static_cast<int32_t>(std::min<std::size_t>(bytes.size(), 0x7FFFFFF0)));
  file->in_memory = true;
  std::size_t n = std::min<std::size_t>(bytes.size(), file->buffer.size());
  if (n > 0) std::memcpy(file->buffer.data(), bytes.data(), n);
  file->valid = static_cast<int32_t>(n);
  return file;
}

std::unique_ptr<RecordFile> RfOpenMemoryWriter(int32_t buffer_size) {
  auto file = MakeRecord(-1, kRfWrite, buffer_size);
  file->in_memory = true;
  return file;
}

std::string RfTakeBytes(RecordFile& file) {
  Flush(file);
  return std::move(file.memory);
}

bool RfClose(std::unique_ptr<RecordFile> file) {
  if (!file) return false;
  if (file->in_memory) {
    Flush(*file);
    return !file->failed;
  }
  bool ok = true;
  if (file->mode == kRfWrite) {
    Flush(*file);
    if (!file->temp_path.empty() && ::fsync(file->fd) != 0) file->failed = true;
    ok = !file->failed;
  }
  if (::close(file->fd) != 0) ok = false;
  file->fd = -1;
  if (!file->temp_path.empty()) {
    if (ok && ::rename(file->temp_path.c_str(), file->final_path.c_str()) == 0) {
      file->temp_path.clear();  // now the real file: the destructor must not remove it
    } else {
      ok = false;  // the destructor removes the temporary file; the old file stays
    }
  }
  return ok;
}

void RfAbandon(std::unique_ptr<RecordFile> file) { file.reset(); }

int32_t RfWrite(RecordFile& file, const void* bytes, int32_t n) {
  if (n <= 0 || file.mode != kRfWrite) return 0;
  if (file.position + n > file.size - 1) Flush(file);
  if (n > file.size - 1) {
    // Larger than the whole buffer: straight through, nothing is cut.
    if (file.in_memory) {
      file.memory.append(static_cast<const char*>(bytes), static_cast<std::size_t>(n));
    } else if (!WriteAllFd(file.fd, static_cast<const char*>(bytes), static_cast<std::size_t>(n))) {
      file.failed = true;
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
  if (remaining < n) {
    std::memmove(file.buffer.data(), file.buffer.data() + file.position,
                 static_cast<std::size_t>(remaining));
    int32_t filled = remaining;
    while (!file.in_memory && filled < file.size) {
      ssize_t r = ::read(file.fd, file.buffer.data() + filled,
                         static_cast<std::size_t>(file.size - filled));
      if (r < 0) {
        if (errno == EINTR) continue;
        file.failed = true;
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
  return RfWrite(file, text.data(), static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

bool RfReadTextInto(RecordFile& file, std::string& out, std::size_t size) {
  out.clear();
  int16_t n = 0;
  if (!RfReadInt16(file, &n)) return false;
  if (n < 0) {
    file.damaged = true;
    return false;
  }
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
  std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n),
                                           max_size == 0 ? 0 : max_size - 1);
  out.resize(keep);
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
  if (!RfReadBytes(file, got.data(), static_cast<int32_t>(got.size()))) return false;
  return got == text;
}

}  // namespace orv
