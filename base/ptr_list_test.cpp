/*
 * Checks a list and a stack that own their items through unique_ptr, and the way the list is
 * stored in a record file. Items enter by append, insert, replace or push; a refused call must
 * leave the pointer with the caller, and a successful remove or pop hands ownership back. The
 * storage tests give the list its two item callbacks at creation, write to a memory record, then
 * read the bytes back or feed in broken ones. The stored form is a 16-bit count followed by the
 * items.
 */
#include "base/ptr_list.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// An item that counts its destructions, so ownership hand-overs are visible.
struct Tracked {
  // The counter is held by pointer, so it has to outlive every item that refers to it.
  explicit Tracked(int v, int* counter) : value(v), deaths(counter) {}
  ~Tracked() { ++*deaths; }
  int value;
  int* deaths;
};

TEST(PtrList, GrowsByItsStepOnlyWhenTheLastFreeSlotWouldBeTaken) {
  auto list = ListCreate<int>(20, 5);
  struct Step {
    int count_after;
    int capacity;
  };
  // 19 items fit without growing; the 20th grows to 25, the 25th to 30.
  const Step steps[] = {{1, 20}, {19, 20}, {20, 25}, {24, 25}, {25, 30}, {29, 30}, {30, 35}};
  // n runs on across the rows, so each row tops up the same list rather than starting a new one.
  // Append returns the index of the new item, which equals the count before the call.
  int n = 0;
  for (const Step& s : steps) {
    for (; n < s.count_after; ++n) ASSERT_EQ(ListAppend(list, std::make_unique<int>(n)), n);
    SCOPED_TRACE(s.count_after);
    EXPECT_EQ(ListCount(list), s.count_after);
    EXPECT_EQ(list.capacity, s.capacity);
  }
  // Each growth has to carry the earlier items over in order.
  for (int i = 0; i < n; ++i) EXPECT_EQ(*ListGet(list, i), i);
}

TEST(PtrList, StopsAtTheLimitAndHandsTheRefusedItemBack) {
  auto list = ListCreate<int>(20, 5);
  // Growing from 20 by 5 lands exactly on 16380 after 3272 steps. The last item then fills the
  // final slot, where the usual rule would have grown to 16385.
  for (int i = 0; i < kListLimit; ++i) ASSERT_EQ(ListAppend(list, std::make_unique<int>(i)), i);
  EXPECT_EQ(ListCount(list), 16380);
  EXPECT_EQ(list.capacity, 16380);
  auto extra = std::make_unique<int>(-1);
  // std::move is just a cast, so a call that refuses the item leaves extra untouched and the same
  // pointer can be offered again to the insert.
  EXPECT_EQ(ListAppend(list, std::move(extra)), -1);
  EXPECT_EQ(ListInsert(list, 0, std::move(extra)), -1);
  ASSERT_TRUE(extra);
  EXPECT_EQ(ListCount(list), 16380);
  EXPECT_EQ(*ListGet(list, 0), 0);
  EXPECT_EQ(*ListGet(list, kListLimit - 1), kListLimit - 1);
}

TEST(PtrList, SetCapacityKeepsWithinCountAndLimit) {
  auto list = ListCreate<int>(4, 1);
  for (int i = 0; i < 3; ++i) ListAppend(list, std::make_unique<int>(i));
  struct Case {
    int32_t asked;
    int32_t want;
  };
  // The rows run in order on one list of three items. Requests below 3 stop at 3 so no item is cut
  // off, and 20000 stops at the limit.
  const Case cases[] = {{1, 3}, {-5, 3}, {3, 3}, {100, 100}, {20000, kListLimit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ListSetCapacity(list, c.asked);
    EXPECT_EQ(list.capacity, c.want);
    EXPECT_EQ(ListCount(list), 3);
  }
}

TEST(PtrList, InsertsOnlyAtIndexesZeroToCount) {
  auto list = ListCreate<int>(2, 1);
  struct Case {
    int32_t index;
    int32_t want;
  };
  // Starting from one item: 0 and count are fine, count + 1 and negatives not.
  ListAppend(list, std::make_unique<int>(100));
  // Each accepted row changes the count for the next. The list goes from 100 to 100,1 to 0,100,1;
  // index 4 is then refused because the count is 3, and index 3 appends.
  const Case cases[] = {{2, -1}, {-1, -1}, {1, 1}, {0, 0}, {4, -1}, {3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto item = std::make_unique<int>(c.index);
    EXPECT_EQ(ListInsert(list, c.index, std::move(item)), c.want);
    EXPECT_EQ(item == nullptr, c.want >= 0);  // refused items stay with the caller
  }
  ASSERT_EQ(ListCount(list), 4);
  const int order[] = {0, 100, 1, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*ListGet(list, i), order[i]);
}

TEST(PtrList, RemoveHandsTheItemOverAndReplaceDestroysTheOldOneOnce) {
  // Declared outside the inner block so that it is still there when taken and spare are destroyed
  // at the block's end.
  int deaths = 0;
  {
    auto list = ListCreate<Tracked>(20, 5);
    for (int i = 0; i < 3; ++i) ListAppend(list, std::make_unique<Tracked>(i, &deaths));
    Tracked* seen = ListGet(list, 1);
    std::unique_ptr<Tracked> taken = ListRemove(list, 1);
    // The very same object comes back, not a copy of it.
    EXPECT_EQ(taken.get(), seen);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(ListCount(list), 2);
    // The item behind the removed one has moved down from index 2 to 1.
    EXPECT_EQ(ListGet(list, 1)->value, 2);
    EXPECT_EQ(ListRemove(list, 2), nullptr);
    EXPECT_EQ(ListRemove(list, -1), nullptr);

    EXPECT_TRUE(ListReplace(list, 0, std::make_unique<Tracked>(10, &deaths)));
    EXPECT_EQ(deaths, 1);
    auto spare = std::make_unique<Tracked>(11, &deaths);
    // Index 2 equals the count, so there is nothing to replace and spare keeps its item.
    EXPECT_FALSE(ListReplace(list, 2, std::move(spare)));
    EXPECT_TRUE(spare);
    EXPECT_EQ(deaths, 1);
    ListFree(list);
    EXPECT_EQ(deaths, 3);  // the two left in the list, not the removed one
    EXPECT_EQ(taken->value, 1);
  }
  // Five items were made in all: three died inside the list's care, then spare and taken at the
  // end of the block.
  EXPECT_EQ(deaths, 5);
}

TEST(PtrList, GetAndFindOutsideTheItems) {
  auto list = ListCreate<std::string>(20, 5);
  for (int i : {0, 1, -1, 5}) EXPECT_EQ(ListGet(list, i), nullptr);
  for (const char* s : {"a", "b", "c", "b"}) ListAppend(list, std::make_unique<std::string>(s));
  // Zero means equal, as with std::string::compare.
  auto compare = [](const std::string& item, const std::string& key) { return item.compare(key); };
  // "b" is stored at 1 and 3; the search reports the first.
  EXPECT_EQ(ListFind(list, std::string("b"), compare), 1);
  EXPECT_EQ(ListFind(list, std::string("z"), compare), -1);
  EXPECT_EQ(ListGet(list, 4), nullptr);
}

// Stores the low 16 bits, so test values must fit an int16_t. A failed write would show in the
// record's failed flag, not in this result.
bool WriteInt(RecordFile& file, const int& item) {
  RfWriteInt16(file, static_cast<int16_t>(item));
  return true;
}
// Null tells the list that no whole item could be read, which ends the reading.
std::unique_ptr<int> ReadInt(RecordFile& file) {
  int16_t v = 0;
  if (!RfReadInt16(file, &v)) return nullptr;
  return std::make_unique<int>(v);
}

TEST(PtrList, WritesAndReadsCountAndItems) {
  auto empty = ListCreate<int>(20, 5, WriteInt, ReadInt);
  auto out = RfOpenMemoryWriter();
  EXPECT_EQ(ListWrite(empty, *out), 0);
  EXPECT_EQ(RfTakeBytes(*out), std::string("\0\0", 2));

  auto list = ListCreate<int>(20, 5, WriteInt, ReadInt);
  for (int v : {1, -2, 300}) ListAppend(list, std::make_unique<int>(v));
  out = RfOpenMemoryWriter();
  EXPECT_EQ(ListWrite(list, *out), 3);
  const std::string bytes = RfTakeBytes(*out);
  // The count 3 is 03 00, then 1 is 01 00, -2 is fe ff, and 300, or 0x012C, is 2c 01.
  EXPECT_EQ(bytes, std::string("\x03\x00\x01\x00\xfe\xff\x2c\x01", 8));

  auto back = ListCreate<int>(20, 5, WriteInt, ReadInt);
  auto in = RfOpenBytes(bytes);
  bool complete = false;
  EXPECT_EQ(ListRead(back, *in, &complete), 3);
  EXPECT_TRUE(complete);
  EXPECT_EQ(*ListGet(back, 2), 300);

  auto none = ListCreate<int>(20, 5, WriteInt, ReadInt);
  in = RfOpenBytes(std::string("\0\0", 2));
  EXPECT_EQ(ListRead(none, *in, &complete), 0);
  EXPECT_TRUE(complete);
  EXPECT_EQ(ListCount(none), 0);
}

TEST(PtrList, ReadRefusesCountsItCannotTrust) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t appended;
  };
  // The counts are little-endian: ff ff is -1 and 00 80 is -32768. Items read before the data ran
  // out are kept, so a count of 3 with two items gives 2 and an incomplete result.
  const Case cases[] = {
      {"negative count", std::string("\xff\xff\x01\x00", 4), 0},
      {"count above the limit", std::string("\xfd\x3f", 2), 0},  // 16381, no items follow
      {"most negative count", std::string("\x00\x80", 2), 0},
      {"fewer items than counted", std::string("\x03\x00\x01\x00\x02\x00", 6), 2},
      {"item cut in half", std::string("\x01\x00\x01", 3), 0},
      {"count cut in half", std::string("\x01", 1), 0},
      {"nothing at all", std::string(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = ListCreate<int>(20, 5, WriteInt, ReadInt);
    auto in = RfOpenBytes(c.bytes);
    bool complete = true;
    EXPECT_EQ(ListRead(list, *in, &complete), c.appended);
    EXPECT_FALSE(complete);
    EXPECT_EQ(ListCount(list), c.appended);
    EXPECT_LE(list.capacity, 25);  // nothing sized from the stored count
  }
}

TEST(PtrStack, IsLastInFirstOutAndRefusesPushesBeyondTheLimit) {
  auto stack = StackCreate<int>(10, 5);
  EXPECT_EQ(StackPop(stack), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(StackPush(stack, std::make_unique<int>(i)));
  EXPECT_EQ(*StackPop(stack), 2);
  // A push after a pop takes the freed place, so 7 comes out before the older 1 and 0.
  EXPECT_TRUE(StackPush(stack, std::make_unique<int>(7)));
  EXPECT_EQ(*StackPop(stack), 7);
  EXPECT_EQ(*StackPop(stack), 1);
  EXPECT_EQ(*StackPop(stack), 0);
  EXPECT_EQ(StackPop(stack), nullptr);
  EXPECT_EQ(stack.top, 0);

  for (int i = 0; i < kListLimit; ++i) ASSERT_TRUE(StackPush(stack, std::make_unique<int>(i)));
  auto extra = std::make_unique<int>(-1);
  EXPECT_FALSE(StackPush(stack, std::move(extra)));
  EXPECT_TRUE(extra);
  // top equals the number of items held: 0 when empty, the limit when full.
  EXPECT_EQ(stack.top, kListLimit);
  EXPECT_EQ(*StackPop(stack), kListLimit - 1);
  StackFree(stack);
  // A freed stack answers like an empty one.
  EXPECT_EQ(StackPop(stack), nullptr);
}

}  // namespace
}  // namespace orv
