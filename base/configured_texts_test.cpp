#include <gtest/gtest.h>

#include "base/configured_texts.h"

namespace orv {
namespace {
TEST(ConfiguredTexts, AreReadableAndKeepTheirLengths) {
  EXPECT_EQ(ConfiguredText(TextId::kProductTitle), "Orvale");
  EXPECT_EQ(ConfiguredText(TextId::kPrefsFileName).size(), 7u);
  EXPECT_EQ(ConfiguredText(TextId::kPrefsSignature).size(), 20u);
  EXPECT_EQ(ConfiguredText(TextId::kPrefsReservedText1).size(), 16u);
  EXPECT_EQ(ConfiguredText(TextId::kPrefsReservedText2).size(), 7u);
}
}  // namespace
}  // namespace orv
