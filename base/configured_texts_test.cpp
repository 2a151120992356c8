/*
 * Checks the readable table: one known text, the fixed lengths, and that no entry is empty.
 */
#include "base/configured_texts.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(ConfiguredTexts, AreReadableAndKeepTheLengthsTheFilesDependOn) {
  PrepareConfiguredTexts();
  PrepareConfiguredTexts();  // a second call changes nothing
  EXPECT_EQ(ConfiguredText(TextId::kProductTitle), "Orvale");
  struct Case {
    TextId id;
    std::size_t length;
  };
  const Case cases[] = {{TextId::kPrefsFileName, 7},
                        {TextId::kPrefsSignature, 20},
                        {TextId::kPrefsReservedText1, 16},
                        {TextId::kPrefsReservedText2, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    EXPECT_EQ(ConfiguredText(c.id).size(), c.length);
  }
  // A text rebuilt as a C string would stop at its first zero byte and lose this one.
  EXPECT_EQ(ConfiguredText(TextId::kPrefsSignature).back(), '\0');  // embedded bytes kept
  // Running up to kCount covers entries added to the .def later without a change here.
  for (int i = 0; i < static_cast<int>(TextId::kCount); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ConfiguredText(static_cast<TextId>(i)).empty());
  }
}

}  // namespace
}  // namespace orv
