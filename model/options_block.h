#pragma once
// The options block: an optional run of name/value texts after the classic
// fields of the project file and the preferences file. "ORVX", a 16-bit count
// (at most 64), then that many pairs of texts (16-bit length, bytes), each of
// at most 199 printable ASCII characters. Files without it are the classic
// format; readers of the classic format stop before it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/project_options.h"

namespace orv {

struct RecordFile;

inline constexpr std::string_view kOptionsBlockMagic = "ORVX";
inline constexpr uint16_t kOptionsBlockMaxPairs = 64;
inline constexpr std::size_t kOptionTextCapacity = 200;  // 199 characters
// The largest block a reader has to look at: magic, count, 64 pairs of the
// longest texts.
inline constexpr std::size_t kOptionsBlockMaxBytes =
    kOptionsBlockMagic.size() + 2 + kOptionsBlockMaxPairs * 2 * (2 + (kOptionTextCapacity - 1));

enum class OptionsBlockStatus {
  kAbsent,   // no block: nothing follows, or bytes that are not a block
  kOk,       // a whole block; `pairs` holds it in file order
  kDamaged,  // cut short, a count above 64, a bad length or character
};

// True for a text a block can hold: at most 199 characters, each printable
// ASCII (space to tilde).
bool IsOptionText(std::string_view text);

// Parses the bytes after the classic fields. Bytes after a whole block are
// ignored. kDamaged leaves `pairs` empty and says why in `problem`.
OptionsBlockStatus ParseOptionsBlock(std::string_view bytes, std::vector<NamedText>& pairs,
                                     std::string* problem);
// The block's bytes for `pairs` (the first 64 usable ones); "" when
// there are none, so a file with default options stays classic.
std::string FormatOptionsBlock(const std::vector<NamedText>& pairs);

// The one-line warning for a block that could not be used: says why and that
// every option has its default value.
std::string OptionsBlockWarning(std::string_view problem);

// The same over a file positioned after the classic fields: reads at most
// kOptionsBlockMaxBytes + 1 bytes.
OptionsBlockStatus ReadOptionsBlock(RecordFile& file, std::vector<NamedText>& pairs, std::string* problem);
void WriteOptionsBlock(RecordFile& file, const std::vector<NamedText>& pairs);

}  // namespace orv
