#pragma once
// RecordFile: a buffered file of raw bytes with the helpers of the program's
// own file formats (little-endian integers, texts as a signed 16-bit length and
// the bytes, raw signatures). Reads never go past the data: a short read sets
// `ended`, an unusable stored length sets `damaged`, and the readers of the
// formats check RfIntact() to tell a whole file from a cut or broken one.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace orv {

inline constexpr int32_t kRecordBufferSize = 10000;

enum RfMode : int32_t { kRfRead = 0, kRfWrite = 1 };

struct RecordFile {
  std::vector<char> buffer;
  int32_t size = 0;      // buffer size
  int32_t valid = 0;     // reading: bytes of the buffer that hold file data
  int32_t position = 0;  // next byte in the buffer
  int32_t mode = kRfRead;
  File file;             // plain read or write mode
  bool failed = false;   // a system read or write failed
  bool ended = false;    // a read delivered fewer bytes than asked
  bool damaged = false;  // a stored length could not be used
  FileFailure failure;   // the first failure of the system, for messages
  // Replace mode: bytes go to a temporary that RfClose puts in place.
  std::unique_ptr<FileReplacement> replacement;
  // Memory mode (no file): reading serves only the bytes placed in the buffer
  // at open; writing appends every flush to `memory`. With in_place_path set,
  // RfClose writes those bytes over that file.
  bool in_memory = false;
  std::string memory;
  std::string in_place_path;
};

// Opens `path` for reading (mode 0, an existing regular file; links are
// followed) or writing (mode 1, created or emptied, owner read/write; a link
// or anything but a regular file is refused). Null when it cannot be opened.
std::unique_ptr<RecordFile> RfOpen(const std::string& path, int32_t mode, int32_t buffer_size);
std::unique_ptr<RecordFile> RfOpenDefault(const std::string& path, int32_t mode);
// How a replacement treats a symbolic link at `path`.
enum class RfLinks {
  kFollow,   // a file the user keeps (perhaps linked elsewhere): its target is replaced
  kReplace,  // a file of the copy: the link itself is replaced
};
// Opens a temporary file beside `path` (or, with kFollow, beside the link's
// target) for writing; RfClose puts it in place only when every write, the
// flush, the sync and the close succeeded. With kFollow, a target whose
// directory takes no new file but which is itself writable is rewritten in
// place at RfClose. Null when nothing can be written; *failure says why.
std::unique_ptr<RecordFile> RfOpenReplace(const std::string& path, int32_t buffer_size = kRecordBufferSize,
                                          RfLinks links = RfLinks::kFollow, FileFailure* failure = nullptr);

// A reader over `bytes` (a copy is kept), for parsers fed from memory.
std::unique_ptr<RecordFile> RfOpenBytes(std::string_view bytes);
// A writer that collects its bytes in memory; RfTakeBytes flushes and hands them over.
std::unique_ptr<RecordFile> RfOpenMemoryWriter(int32_t buffer_size = kRecordBufferSize);
std::string RfTakeBytes(RecordFile& file);

// Flushes (write mode) and closes. Returns false when any write, the flush,
// the close or (replace mode) the rename failed; the old file then stays
// (file->failure, read before the close, or *failure says why).
bool RfClose(std::unique_ptr<RecordFile> file, FileFailure* failure = nullptr);
// Closes without keeping anything of a replace-mode file.
void RfAbandon(std::unique_ptr<RecordFile> file);

// True when no read or write failed or came up short and no length was unusable.
inline bool RfIntact(const RecordFile& file) {
  return !file.failed && !file.ended && !file.damaged;
}

// Buffers n bytes (flushing first when they would reach the buffer's end).
// Returns n.
int32_t RfWrite(RecordFile& file, const void* bytes, int32_t n);
// Copies up to n bytes (n cut to the buffer size) out of the file. Returns the
// count (less at the end of the file, 0 after it) or a negative value on error.
int32_t RfRead(RecordFile& file, void* destination, int32_t n);

bool RfWriteText(RecordFile& file, std::string_view text);
// Reads a text of at most size - 1 characters into `out`. A longer (or
// negative) stored length empties `out`, skips the stored bytes and returns false.
bool RfReadTextInto(RecordFile& file, std::string& out, std::size_t size);
// Reads a text keeping at most max_size - 1 characters (the rest is skipped).
// A negative stored length gives "" and marks the file damaged.
std::string RfReadNewText(RecordFile& file, std::size_t max_size);
bool RfWriteSignature(RecordFile& file, std::string_view text);
bool RfCheckSignature(RecordFile& file, std::string_view text);

// Fixed-width little-endian integers. The readers return false (and leave the
// value unchanged) when the file did not deliver every byte.
void RfWriteInt8(RecordFile& file, uint8_t value);
void RfWriteInt16(RecordFile& file, int16_t value);
void RfWriteUInt16(RecordFile& file, uint16_t value);
bool RfReadUInt8(RecordFile& file, uint8_t* value);
bool RfReadInt16(RecordFile& file, int16_t* value);
bool RfReadUInt16(RecordFile& file, uint16_t* value);
bool RfReadBytes(RecordFile& file, void* destination, int32_t n);  // all n or false
bool RfSkip(RecordFile& file, int32_t n);                          // all n or false

}  // namespace orv
