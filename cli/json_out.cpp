/*
 * Builds JSON text by appending to one string as the caller walks its data. JsonOut carries the
 * state between calls: a stack with one flag per open object or array, and a mark that a member
 * name is waiting for its value. Each name, value and opening bracket goes through BeforeItem,
 * which decides on the comma from that state. Strings and names also pass through JsonQuote, which
 * escapes control characters and replaces ill-formed UTF-8. JsonPrint writes the text out once
 * every level is closed.
 */
#include "cli/json_out.h"

#include <cassert>
#include <cstdio>

namespace orv {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& to, uint32_t code) {
  to += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) to += kHex[(code >> shift) & 0xF];
}

// Before a value or a member name: the comma between items of a level.
void BeforeItem(JsonOut& out) {
  // The name already wrote the comma for this member, so its value only clears the mark.
  if (out.after_name) {
    out.after_name = false;
    return;
  }
  // A value outside any object or array has no neighbours to separate.
  if (out.empty_levels.empty()) return;
  if (!out.empty_levels.back()) out.text += ',';
  out.empty_levels.back() = false;
}

// The length of the well-formed UTF-8 sequence at text[i], or the length of
// its longest ill-formed start (at least 1) as a negative number.
int Utf8Length(std::string_view text, std::size_t i) {
  // The lead byte fixes how many bytes follow and, for some leads, a narrower range for the first
  // of them. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence.
  const auto lead = static_cast<unsigned char>(text[i]);
  int need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2;
    low = 0xA0;  // no overlong forms
  } else if (lead >= 0xE1 && lead <= 0xEC) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2;
    high = 0x9F;  // no surrogates
  } else if (lead >= 0xEE && lead <= 0xEF) {
    need = 2;
  } else if (lead == 0xF0) {
    need = 3;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3;
    high = 0x8F;  // nothing past U+10FFFF
  } else {
    return -1;
  }
  int got = 0;
  while (got < need) {
    const std::size_t at = i + 1 + static_cast<std::size_t>(got);
    if (at >= text.size()) return -(got + 1);
    const auto byte = static_cast<unsigned char>(text[at]);
    const unsigned char lo = got == 0 ? low : 0x80;
    const unsigned char hi = got == 0 ? high : 0xBF;
    // The offending byte is not counted, so the caller reads it again: E2 82 followed by "z" gives
    // -2 and the "z" survives, while E0 80 AF gives -1 three times.
    if (byte < lo || byte > hi) return -(got + 1);
    ++got;
  }
  return need + 1;
}

}  // namespace

// Copies byte by byte for ASCII and sequence by sequence for the rest; i advances by at least one
// in each round, so the loop ends on any input.
std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            AppendEscape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    const int length = Utf8Length(text, i);
    if (length < 0) {
      out += "\\ufffd";
      i += static_cast<std::size_t>(-length);
      continue;
    }
    if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      AppendEscape(out, static_cast<unsigned char>(text[i + 1]));  // a C1 control
    } else {
      out.append(text.substr(i, static_cast<std::size_t>(length)));
    }
    i += static_cast<std::size_t>(length);
  }
  out += '"';
  return out;
}

void JsonBeginObject(JsonOut& out) {
  // Has to run before the push: it marks the enclosing level as used, not the new one.
  BeforeItem(out);
  out.text += '{';
  out.empty_levels.push_back(true);
}

void JsonEndObject(JsonOut& out) {
  // Catches an end without a begin and a member name left without its value; builds with NDEBUG do
  // not check this.
  assert(!out.empty_levels.empty() && !out.after_name);
  out.empty_levels.pop_back();
  out.text += '}';
}

void JsonBeginArray(JsonOut& out) {
  BeforeItem(out);
  out.text += '[';
  out.empty_levels.push_back(true);
}

void JsonEndArray(JsonOut& out) {
  assert(!out.empty_levels.empty() && !out.after_name);
  out.empty_levels.pop_back();
  out.text += ']';
}

void JsonName(JsonOut& out, std::string_view name) {
  assert(!out.after_name);
  BeforeItem(out);
  out.text += JsonQuote(name);
  out.text += ':';
  // Set only after BeforeItem, which would otherwise take the name for a value and leave out the
  // comma.
  out.after_name = true;
}

void JsonString(JsonOut& out, std::string_view value) {
  BeforeItem(out);
  out.text += JsonQuote(value);
}

void JsonInt(JsonOut& out, int64_t value) {
  BeforeItem(out);
  out.text += std::to_string(value);
}

void JsonBool(JsonOut& out, bool value) {
  BeforeItem(out);
  out.text += value ? "true" : "false";
}

void JsonNull(JsonOut& out) {
  BeforeItem(out);
  out.text += "null";
}

bool JsonPrint(const JsonOut& out) {
  assert(out.empty_levels.empty());
  const bool written = std::fwrite(out.text.data(), 1, out.text.size(), stdout) == out.text.size() &&
                       std::fputc('\n', stdout) != EOF;
  // The flush stands first so that it runs even after a failed write; an error on buffered output
  // may only show up here.
  return std::fflush(stdout) == 0 && written;
}

}  // namespace orv
