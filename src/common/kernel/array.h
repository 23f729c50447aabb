#pragma once
// The engine's dynamic array: grows to 2n + 1, never shrinks; with fixed
// storage (owned by someone else) it refuses appends when full.
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class Array {
 public:
  Array() = default;
  Array(T* storage, int32_t capacity) : capacity_(capacity), items_(storage), fixed_(true) {}
  ~Array() { Free(); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  bool IsFixed() const { return fixed_; }
  T* Data() { return items_; }
  const T* Data() const { return items_; }
  T& operator[](int32_t i) { return items_[i]; }
  const T& operator[](int32_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

  // Grows the storage to n elements; never changes the count.
  void Reserve(int32_t n) {
    if (fixed_ || capacity_ >= n) return;
    T* storage = new T[n];
    // Relocate by moving, so elements that own memory are never freed twice.
    for (int32_t i = 0; i < count_; ++i) storage[i] = std::move(items_[i]);
    delete[] items_;
    items_ = storage;
    capacity_ = n;
  }

  int32_t Add(const T& element) {
    if (count_ >= capacity_) {
      if (fixed_) return count_ - 1;
      Reserve(2 * count_ + 1);
    }
    items_[count_] = element;
    return count_++;
  }

  int32_t Find(const T& element) const {
    for (int32_t i = 0; i < count_; ++i)
      if (items_[i] == element) return i;
    return -1;
  }

  int32_t AddUnique(const T& element) { return Find(element) >= 0 ? -1 : Add(element); }

  int32_t RemoveAt(int32_t index) {
    if (count_ <= 0 || index < 0) return count_;
    if (index >= count_) index = count_ - 1;
    for (int32_t i = index; i + 1 < count_; ++i) items_[i] = std::move(items_[i + 1]);
    --count_;
    return count_;
  }

  void Clear() { count_ = 0; }

  void Free() {
    if (!fixed_) delete[] items_;
    items_ = nullptr;
    capacity_ = 0;
    count_ = 0;
  }

 private:
  int32_t capacity_ = 0;
  T* items_ = nullptr;
  int32_t count_ = 0;
  bool fixed_ = false;
};
