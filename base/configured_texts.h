#pragma once
// The configured texts: one table, kept scrambled in the executable and made
// readable once at start-up.
#include <string>

namespace orv {

enum class TextId : int {
#define ORV_TEXT(id, text) id,
#include "base/configured_texts.def"
#undef ORV_TEXT
  kCount
};

// Makes the table readable. Called once at start-up, before any text is used;
// later calls do nothing. ConfiguredText() calls it too, so nothing can read
// a scrambled text.
void PrepareConfiguredTexts();

// The text with the given id.
const std::string& ConfiguredText(TextId id);

}  // namespace orv
