/*
 * Reads and writes the block of name/value texts as bytes, in memory or through a RecordFile.
 * Reading gathers the file's remaining bytes up to the largest block size, then parses them with a
 * bounds-checked cursor; the first fault found empties the result and gives a reason. Writing
 * filters the pairs by the same limits the parser enforces, so a block formatted here parses back
 * to the pairs that were kept. Both directions hold 16-bit numbers low byte first.
 */
#include "model/options_block.h"

#include "base/record_file.h"

namespace orv {

namespace {

// Reads from a byte range without ever going past its end.
struct BlockCursor {
  std::string_view bytes;
  std::size_t at = 0;

  bool Word(uint16_t& out) {
    // `at` never exceeds the size, because it moves only after a check like this one, so the
    // subtraction cannot wrap below zero.
    if (bytes.size() - at < 2) return false;
    out = static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                (static_cast<unsigned char>(bytes[at + 1]) << 8));
    at += 2;
    return true;
  }
};

OptionsBlockStatus Damaged(std::vector<NamedText>& pairs, std::string* problem, const char* why) {
  pairs.clear();
  if (problem != nullptr) *problem = why;
  return OptionsBlockStatus::kDamaged;
}

void AppendWord(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

// Bytes from 0x80 up are refused whether char is signed (negative, so below 0x20) or unsigned
// (above 0x7E). An empty text passes.
bool IsOptionText(std::string_view text) {
  if (text.size() >= kOptionTextCapacity) return false;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

OptionsBlockStatus ParseOptionsBlock(std::string_view bytes, std::vector<NamedText>& pairs,
                                     std::string* problem) {
  pairs.clear();
  if (bytes.empty()) return OptionsBlockStatus::kAbsent;
  const std::string_view magic = kOptionsBlockMagic;
  // Too short for the magic: "OR" counts as a damaged block, "OX" as no block at all.
  if (bytes.size() < magic.size()) {
    // A file cut inside the magic still shows its start.
    if (magic.substr(0, bytes.size()) == bytes) return Damaged(pairs, problem, "cut short");
    return OptionsBlockStatus::kAbsent;
  }
  if (bytes.substr(0, magic.size()) != magic) return OptionsBlockStatus::kAbsent;
  BlockCursor cursor{bytes, magic.size()};
  uint16_t count = 0;
  if (!cursor.Word(count)) return Damaged(pairs, problem, "cut short");
  if (count > kOptionsBlockMaxPairs) return Damaged(pairs, problem, "more than 64 options");
  std::vector<NamedText> read;
  read.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    NamedText pair;
    for (std::string* text : {&pair.Name, &pair.Value}) {
      uint16_t length = 0;
      if (!cursor.Word(length)) return Damaged(pairs, problem, "cut short");
      // The length is signed in the file; a negative one reads as a huge
      // unsigned value here and is refused with the over-long ones.
      if (length >= kOptionTextCapacity) return Damaged(pairs, problem, "a text longer than 199 characters");
      if (bytes.size() - cursor.at < length) return Damaged(pairs, problem, "cut short");
      *text = std::string(bytes.substr(cursor.at, length));
      cursor.at += length;
      if (!IsOptionText(*text)) return Damaged(pairs, problem, "a text with a character that is not printable ASCII");
    }
    // An empty value is allowed; only the name must have text.
    if (pair.Name.empty()) return Damaged(pairs, problem, "an option without a name");
    read.push_back(std::move(pair));
  }
  pairs = std::move(read);
  return OptionsBlockStatus::kOk;
}

std::string FormatOptionsBlock(const std::vector<NamedText>& pairs) {
  // Callers hand over checked texts; a pair the reader would refuse is left
  // out rather than spoil the whole block.
  std::vector<const NamedText*> usable;
  for (const NamedText& pair : pairs) {
    // Stopping at 64 usable pairs keeps the count within what the parser accepts; pairs left out
    // before that take no place.
    if (usable.size() == kOptionsBlockMaxPairs) break;
    if (!pair.Name.empty() && IsOptionText(pair.Name) && IsOptionText(pair.Value)) usable.push_back(&pair);
  }
  if (usable.empty()) return std::string();
  std::string out(kOptionsBlockMagic);
  AppendWord(out, usable.size());
  for (const NamedText* pair : usable) {
    for (const std::string* text : {&pair->Name, &pair->Value}) {
      AppendWord(out, text->size());
      out += *text;
    }
  }
  return out;
}

std::string OptionsBlockWarning(std::string_view problem) {
  return "the stored options are damaged (" + std::string(problem) + "); every option has its default value";
}

OptionsBlockStatus ReadOptionsBlock(RecordFile& file, std::vector<NamedText>& pairs, std::string* problem) {
  // 4 + 2 + 64 * 2 * (2 + 199) = 25734 bytes, so the largest block fits whole and anything beyond
  // it is left unread.
  std::string rest(kOptionsBlockMaxBytes, '\0');
  std::size_t got = 0;
  // A read that returns fewer bytes than asked is continued from where it stopped, until the
  // buffer is full or a read gives 0. A negative result discards what was already gathered.
  while (got < rest.size()) {
    const int32_t n = RfRead(file, rest.data() + got, static_cast<int32_t>(rest.size() - got));
    if (n < 0) return Damaged(pairs, problem, "could not be read");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  rest.resize(got);
  return ParseOptionsBlock(rest, pairs, problem);
}

void WriteOptionsBlock(RecordFile& file, const std::vector<NamedText>& pairs) {
  const std::string block = FormatOptionsBlock(pairs);
  if (!block.empty()) RfWrite(file, block.data(), static_cast<int32_t>(block.size()));
}

}  // namespace orv
