#pragma once
// The engine's dynamic array: grows to 2n + 1, never shrinks; with fixed
// storage (owned by someone else) it refuses appends when full.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

template <typename T>
class Array {
 public:
  int32_t capacity = 0;   // elements the storage holds
  T* items = nullptr;     // new[] storage unless fixed
  int32_t count = 0;      // elements in use
  bool fixed = false;     // storage belongs to someone else: never grown, never freed

  Array() = default;
  // Fixed storage of `cap` elements owned by the caller.
  Array(T* storage, int32_t cap) : capacity(cap), items(storage), fixed(true) {}
  ~Array() { Free(); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& o) noexcept : capacity(o.capacity), items(o.items), count(o.count), fixed(o.fixed) {
    o.capacity = 0, o.items = nullptr, o.count = 0, o.fixed = false;
  }
  Array& operator=(Array&& o) noexcept {
    if (this != &o) {
      Free();
      capacity = o.capacity, items = o.items, count = o.count, fixed = o.fixed;
      o.capacity = 0, o.items = nullptr, o.count = 0, o.fixed = false;
    }
    return *this;
  }

  int32_t Count() const { return count; }
  int32_t Capacity() const { return capacity; }
  bool IsFixed() const { return fixed; }
  bool IsEmpty() const { return count == 0; }
  T* Data() { return items; }
  const T* Data() const { return items; }
  T& operator[](int32_t i) { return items[i]; }
  const T& operator[](int32_t i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }

  // Grows the storage to n elements; never changes the count.
  void Reserve(int32_t n) {
    if (fixed || capacity >= n) return;
    T* storage = new T[n];
    // Relocate by moving, so elements that own memory are never freed twice.
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (count > 0) std::memcpy(static_cast<void*>(storage), items, size_t(count) * sizeof(T));
    } else {
      for (int32_t i = 0; i < count; ++i) storage[i] = std::move(items[i]);
    }
    delete[] items;
    items = storage;
    capacity = n;
  }

  // Sets the count to n (limited to a fixed array's capacity), growing when
  // needed; entries that come into use are reset to T().
  int32_t Resize(int32_t n) {
    if (n < 0) n = 0;
    Reserve(n);
    if (n > capacity) n = capacity;
    for (int32_t i = count; i < n; ++i) items[i] = T();
    count = n;
    return count;
  }

  // Returns the new element's index; a full fixed array stores nothing and
  // returns count - 1.
  int32_t Add(const T& element) {
    if (count >= capacity) {
      if (fixed) return count - 1;
      T copy(element);  // element may live in the storage about to be freed
      Reserve(2 * count + 1);
      items[count] = std::move(copy);
      return count++;
    }
    items[count] = element;
    return count++;
  }

  int32_t Add(T&& element) {
    if (count >= capacity) {
      if (fixed) return count - 1;
      T moved(std::move(element));
      Reserve(2 * count + 1);
      items[count] = std::move(moved);
      return count++;
    }
    items[count] = std::move(element);
    return count++;
  }

  // Inserts before `index` (a negative index inserts first); later elements
  // move one place back. A full array doubles (1 when empty). Returns the
  // index, or -1 when the index is past the count or fixed storage is full.
  int32_t Insert(const T& element, int32_t index) {
    if (index > count) return -1;
    if (index < 0) index = 0;
    if (count >= capacity) {
      if (fixed) return -1;
      T copy(element);  // element may live in the storage about to be freed
      Reserve(capacity > 0 ? 2 * capacity : 1);
      return InsertMoved(std::move(copy), index);
    }
    T copy(element);  // element may live in the part that moves
    return InsertMoved(std::move(copy), index);
  }

  int32_t Find(const T& element) const {
    for (int32_t i = 0; i < count; ++i)
      if (items[i] == element) return i;
    return -1;
  }

  // -1 when an equal element is present.
  int32_t AddUnique(const T& element) { return Find(element) >= 0 ? -1 : Add(element); }

  // Negative index or empty array: nothing. At or past the end: drops the
  // last element. Returns the new count.
  int32_t RemoveAt(int32_t index) {
    if (count <= 0 || index < 0) return count;
    if (index >= count) index = count - 1;
    for (int32_t i = index; i + 1 < count; ++i) items[i] = std::move(items[i + 1]);
    --count;
    return count;
  }

  void Clear() { count = 0; }

  // Frees the storage unless fixed; items null, capacity and count 0.
  void Free() {
    if (!fixed) delete[] items;
    items = nullptr;
    capacity = 0;
    count = 0;
  }

 private:
  int32_t InsertMoved(T&& element, int32_t index) {
    for (int32_t i = count; i > index; --i) items[i] = std::move(items[i - 1]);
    items[index] = std::move(element);
    ++count;
    return index;
  }
};
