/*
 * Turns each entry of configured_texts.def into scrambled bytes at compile time and back into a
 * string on first use. The .def is expanded here for the arrays and for the table over them, and
 * in the header for the ids, so an id's number is also its index in the table.
 */
#include "base/configured_texts.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

namespace orv {

namespace {

constexpr unsigned char kKey[] = {0x5A, 0xC3, 0x17, 0x8E, 0x21, 0x9B, 0x64, 0xF0};

template <std::size_t N>
struct Scrambled {
  std::array<unsigned char, N> bytes{};
  std::size_t size = N - 1;  // without the literal's terminator
};

template <std::size_t N>
constexpr Scrambled<N> Scramble(const char (&text)[N]) {
  Scrambled<N> out;
  for (std::size_t i = 0; i < N; ++i) {
    // XOR undoes itself, so the loop in PrepareConfiguredTexts must use this same mask. At i = 9
    // it is key byte 1 and 279 cut to 23.
    out.bytes[i] = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^
                                              kKey[i % sizeof kKey] ^ static_cast<unsigned char>(i * 31));
  }
  return out;
}

#define ORV_TEXT(id, text) constexpr auto id##_scrambled = Scramble(text);
#include "base/configured_texts.def"
#undef ORV_TEXT

struct Stored {
  const unsigned char* bytes;
  std::size_t size;
};

constexpr Stored kStored[] = {
#define ORV_TEXT(id, text) {id##_scrambled.bytes.data(), id##_scrambled.size},
#include "base/configured_texts.def"
#undef ORV_TEXT
};

std::vector<std::string>& Table() {
  static std::vector<std::string> table;
  return table;
}

std::once_flag prepared;

}  // namespace

void PrepareConfiguredTexts() {
  std::call_once(prepared, [] {
    auto& table = Table();
    table.reserve(static_cast<std::size_t>(TextId::kCount));
    for (const Stored& s : kStored) {
      std::string text(s.size, '\0');
      for (std::size_t i = 0; i < s.size; ++i) {
        text[i] = static_cast<char>(s.bytes[i] ^ kKey[i % sizeof kKey] ^
                                    static_cast<unsigned char>(i * 31));
      }
      table.push_back(std::move(text));
    }
  });
}

const std::string& ConfiguredText(TextId id) {
  PrepareConfiguredTexts();
  // The table is not changed after the one-time fill, so the reference stays valid.
  return Table()[static_cast<std::size_t>(id)];
}

}  // namespace orv
