#pragma once
// PtrList: an ordered, growable list of owned items with a hard limit of
// kListLimit items. Capacity and growth step are tracked explicitly because
// when the list grows is observable (and tested). Items are owned through
// std::unique_ptr, so replacing or freeing destroys them and ListRemove hands
// the removed item back to the caller.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/record_file.h"

namespace orv {

inline constexpr int32_t kListLimit = 16380;

template <class T>
struct PtrList {
  using WriteFn = bool (*)(RecordFile& file, const T& item);
  // Returns the item read, or null when the file did not hold a whole item.
  using ReadFn = std::unique_ptr<T> (*)(RecordFile& file);

  std::vector<std::unique_ptr<T>> items;  // items.size() is the count
  int32_t capacity = 0;
  int32_t growth = 1;
  WriteFn write = nullptr;
  ReadFn read = nullptr;
};

template <class T>
int32_t ListCount(const PtrList<T>& list) {
  return static_cast<int32_t>(list.items.size());
}

template <class T>
void ListSetCapacity(PtrList<T>& list, int32_t n) {
  if (n < ListCount(list)) n = ListCount(list);
  if (n > kListLimit) n = kListLimit;
  if (n == list.capacity) return;
  // `capacity` is the list's own slot count (it decides when the list grows
  // and where it stops); the storage below grows geometrically, so adding the
  // step again and again does not copy the whole array each time.
  if (static_cast<std::size_t>(n) > list.items.capacity()) {
    list.items.reserve(std::max(static_cast<std::size_t>(n), list.items.capacity() * 2));
  }
  list.capacity = n;
}

template <class T>
PtrList<T> ListCreate(int32_t initial_capacity, int32_t growth_step,
                      typename PtrList<T>::WriteFn write = nullptr,
                      typename PtrList<T>::ReadFn read = nullptr) {
  PtrList<T> list;
  list.growth = growth_step < 1 ? 1 : growth_step;
  list.write = write;
  list.read = read;
  ListSetCapacity(list, initial_capacity);
  return list;
}

// Inserts at `index` (0..count) and returns it, or returns -1 and leaves
// `item` with the caller when the index is bad or the list is full.
template <class T>
int32_t ListInsert(PtrList<T>& list, int32_t index, std::unique_ptr<T>&& item) {
  const int32_t count = ListCount(list);
  if (index < 0 || index > count || count >= kListLimit) return -1;
  if (count + 1 >= list.capacity) ListSetCapacity(list, list.capacity + list.growth);
  list.items.insert(list.items.begin() + index, std::move(item));
  return index;
}

template <class T>
int32_t ListAppend(PtrList<T>& list, std::unique_ptr<T>&& item) {
  return ListInsert(list, ListCount(list), std::move(item));
}

// Takes the item at `index` out of the list and returns it (null for a bad index).
template <class T>
std::unique_ptr<T> ListRemove(PtrList<T>& list, int32_t index) {
  if (index < 0 || index >= ListCount(list)) return nullptr;
  std::unique_ptr<T> item = std::move(list.items[static_cast<std::size_t>(index)]);
  list.items.erase(list.items.begin() + index);
  return item;
}

// Puts `item` in the slot at `index`, destroying the old item; false for a bad index.
template <class T>
bool ListReplace(PtrList<T>& list, int32_t index, std::unique_ptr<T>&& item) {
  if (index < 0 || index >= ListCount(list)) return false;
  list.items[static_cast<std::size_t>(index)] = std::move(item);
  return true;
}

// Item at `index`, or null when the index is outside the list.
template <class T>
T* ListGet(const PtrList<T>& list, int32_t index) {
  if (index < 0 || index >= ListCount(list)) return nullptr;
  return list.items[static_cast<std::size_t>(index)].get();
}

// Index of the first item for which compare(item, key) == 0, or -1.
template <class T, class Key, class Compare>
int32_t ListFind(const PtrList<T>& list, const Key& key, Compare compare) {
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (compare(*list.items[i], key) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// Writes the count as 16 bits, then every item; returns the count.
template <class T>
int32_t ListWrite(const PtrList<T>& list, RecordFile& file) {
  const int32_t count = ListCount(list);
  RfWriteInt16(file, static_cast<int16_t>(count));
  if (list.write != nullptr) {
    for (const auto& item : list.items) list.write(file, *item);
  }
  return count;
}

// Reads a 16-bit count n and appends up to n items. A negative count reads
// nothing; a count above the limit is cut to it. Stops at the first item that
// the file does not hold whole. Returns the number of items appended;
// `complete` (optional) tells whether all n stored items were read.
template <class T>
int32_t ListRead(PtrList<T>& list, RecordFile& file, bool* complete = nullptr) {
  int16_t stored = 0;
  bool ok = RfReadInt16(file, &stored);
  int32_t n = ok ? stored : 0;
  if (n < 0) {
    n = 0;
    ok = false;
  }
  if (n > kListLimit) {
    n = kListLimit;
    ok = false;
  }
  int32_t appended = 0;
  if (list.read != nullptr) {
    for (int32_t i = 0; i < n; ++i) {
      std::unique_ptr<T> item = list.read(file);
      if (!item) {
        ok = false;
        break;
      }
      if (ListAppend(list, std::move(item)) < 0) {
        ok = false;
        break;
      }
      ++appended;
    }
  } else if (n > 0) {
    ok = false;
  }
  if (complete != nullptr) *complete = ok;
  return appended;
}

template <class T>
void ListFree(PtrList<T>& list) {
  list.items.clear();
  list.items.shrink_to_fit();
  list.capacity = 0;
}

// PtrStack: last in, first out, over a PtrList.
template <class T>
struct PtrStack {
  PtrList<T> list;
  int32_t top = 0;
};

template <class T>
PtrStack<T> StackCreate(int32_t initial_capacity, int32_t growth_step) {
  PtrStack<T> stack;
  stack.list = ListCreate<T>(initial_capacity, growth_step);
  return stack;
}

// Pushes the item; false (item left with the caller, top unchanged) when full.
template <class T>
bool StackPush(PtrStack<T>& stack, std::unique_ptr<T>&& item) {
  if (ListInsert(stack.list, stack.top, std::move(item)) < 0) return false;
  ++stack.top;
  return true;
}

// Pops the most recently pushed item, or null when the stack is empty.
template <class T>
std::unique_ptr<T> StackPop(PtrStack<T>& stack) {
  if (stack.top == 0) return nullptr;
  --stack.top;
  return ListRemove(stack.list, stack.top);
}

template <class T>
void StackFree(PtrStack<T>& stack) {
  ListFree(stack.list);
  stack.top = 0;
}

}  // namespace orv
