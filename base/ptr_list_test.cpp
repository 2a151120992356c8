#include "base/ptr_list.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(PtrList, GrowsByStepWhenTheLastFreeSlotWouldBeTaken) {
  auto list = ListCreate<int>(20, 5);
  for (int i = 0; i < 19; ++i) ASSERT_EQ(ListAppend(list, std::make_unique<int>(i)), i);
  EXPECT_EQ(list.capacity, 20);
  ListAppend(list, std::make_unique<int>(19));
  EXPECT_EQ(list.capacity, 25);
}

TEST(PtrList, RefusesBadIndexAndKeepsTheItemWithTheCaller) {
  auto list = ListCreate<int>(2, 1);
  auto item = std::make_unique<int>(7);
  EXPECT_EQ(ListInsert(list, 1, std::move(item)), -1);
  ASSERT_TRUE(item);
  EXPECT_EQ(ListInsert(list, 0, std::move(item)), 0);
  EXPECT_EQ(ListGet(list, 5), nullptr);
}

TEST(PtrStack, PopsInReverseOrder) {
  auto stack = StackCreate<int>(10, 5);
  for (int i = 0; i < 3; ++i) StackPush(stack, std::make_unique<int>(i));
  EXPECT_EQ(*StackPop(stack), 2);
  EXPECT_EQ(*StackPop(stack), 1);
  EXPECT_EQ(*StackPop(stack), 0);
  EXPECT_EQ(StackPop(stack), nullptr);
}

}  // namespace
}  // namespace orv
