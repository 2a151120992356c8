#pragma once
// A small writer of JSON text for the --json output of orvale-cli: objects,
// arrays, strings, integers and booleans, written in order as the caller
// walks its data. Member names are kebab case by convention ("days-update").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct JsonOut {
  std::string text;
  // One level per open object or array: true while nothing was written in it.
  std::vector<bool> empty_levels;
  bool after_name = false;  // a member name was written; its value comes next
};

void JsonBeginObject(JsonOut& out);
void JsonEndObject(JsonOut& out);
void JsonBeginArray(JsonOut& out);
void JsonEndArray(JsonOut& out);
// The name of the next member of the open object.
void JsonName(JsonOut& out, std::string_view name);
void JsonString(JsonOut& out, std::string_view value);
void JsonInt(JsonOut& out, int64_t value);
void JsonBool(JsonOut& out, bool value);
void JsonNull(JsonOut& out);

// Shorthands for a member: name then value.
inline void JsonMember(JsonOut& out, std::string_view name, std::string_view value) {
  JsonName(out, name);
  JsonString(out, value);
}
inline void JsonMember(JsonOut& out, std::string_view name, const char* value) {
  JsonMember(out, name, std::string_view(value));
}
inline void JsonMember(JsonOut& out, std::string_view name, int64_t value) {
  JsonName(out, name);
  JsonInt(out, value);
}
inline void JsonMember(JsonOut& out, std::string_view name, int value) {
  JsonMember(out, name, static_cast<int64_t>(value));
}
inline void JsonMember(JsonOut& out, std::string_view name, bool value) {
  JsonName(out, name);
  JsonBool(out, value);
}

// `text` as a JSON string literal with its quotation marks. Text from outside
// may be any bytes: control characters (C0, DEL and C1) become \u escapes so
// the output never drives a terminal, and each ill-formed UTF-8 sequence
// becomes one U+FFFD, so the result is always valid UTF-8.
std::string JsonQuote(std::string_view text);

// Writes out.text and a newline to standard output; false when that fails.
bool JsonPrint(const JsonOut& out);

}  // namespace orv
