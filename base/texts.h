#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// Design capacities shared across modules (characters, terminator excluded).
inline constexpr std::size_t kEntryTextCapacity = 200;   // entry and project texts: 199 chars
inline constexpr std::size_t kPathCapacity = 260;        // paths: 259 chars
inline constexpr std::size_t kAddressCapacity = 2000;    // addresses: 1999 chars
inline constexpr std::size_t kMessageCapacity = 4000;    // message box texts: 3999 chars

// Returns at most `n` characters of `source`, stopping at an embedded NUL.
std::string CopyLimited(std::string_view source, std::size_t n);
// The same, for a field of capacity `capacity` (keeps capacity - 1 characters).
inline std::string CutToField(std::string_view source, std::size_t capacity) {
  return CopyLimited(source, capacity == 0 ? 0 : capacity - 1);
}

// Index of the first occurrence of `pattern` lying wholly within the first
// `text_length` bytes of `text`, or -1. Exact comparison.
long FindBytes(const char* text, std::size_t text_length, const char* pattern,
               std::size_t pattern_length);
// Index just past the first occurrence, or 0 when there is none.
long FindBytesEnd(const char* text, std::size_t text_length, const char* pattern,
                  std::size_t pattern_length);
// Compares up to n bytes as unsigned values: -1, 0 or 1.
int CompareBytes(const void* a, const void* b, std::size_t n);

// Leading decimal number of a text (white space, one sign, digits); 0 when none.
// Looks at the first 255 characters only; overflow wraps like 32-bit arithmetic.
int32_t TextToInt(std::string_view text);
// The same for a C text; a null text counts as "".
int32_t TextToInt(const char* text);

// Case-insensitive comparisons that fold the ASCII letters only.
char AsciiUpper(char c);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool IsBlank(char c);  // space, tab, LF, VT, FF, CR
// The text without the blanks at both ends.
std::string_view TrimBlanks(std::string_view text);

// The text as UTF-8 for a page that declares it: valid UTF-8 stays as it
// is, anything else is read as Windows-1252 (the texts of older projects);
// control characters (and the bytes Windows-1252 leaves undefined) become "?".
std::string TextAsUtf8(std::string_view text);
// Appends the code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, uint32_t code);

// printf-style formatting into a std::string cut to `capacity - 1` characters.
std::string FormatLimited(std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace orv
