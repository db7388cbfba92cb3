#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Atomic read-modify-write operations on plain 32- and 64-bit words (the
// pointer-sized forms are the 64-bit ones). Every operation is a locked
// instruction and so also a full barrier.

// The two halves of a 64-bit value, low first, overlaid by the whole value.
union TMulvoInt64Record {
  struct {
    uint32_t Low;
    uint32_t High;
  };
  int64_t Value;
};
static_assert(sizeof(TMulvoInt64Record) == 8);

struct alignas(16) TMulvoInt128Record {
  uint64_t Low;
  uint64_t High;
};
static_assert(sizeof(TMulvoInt128Record) == 16);

// A pointer and a tag that change together in one compare-and-exchange, so
// that a pointer that was taken away and put back never compares equal to
// the unchanged one. With 64-bit pointers the pair needs 16 bytes.
struct alignas(16) TMulvoTaggedPointer {
  void* Pointer;
  uint32_t Tag;
  uint32_t Padding;
};
static_assert(sizeof(TMulvoTaggedPointer) == 16);
static_assert(offsetof(TMulvoTaggedPointer, Tag) == 8);

class TMulvoInterlocked {
  template <typename T>
  static constexpr bool kWord = std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8);

public:
  template <typename T>
  static T Inc(T& target) requires kWord<T> {
    return __atomic_add_fetch(&target, T(1), __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static T Dec(T& target) requires kWord<T> {
    return __atomic_sub_fetch(&target, T(1), __ATOMIC_SEQ_CST);
  }
  // Add, Sub, And, Or, Xor and Exchange return the old value.
  template <typename T>
  static T Add(T& target, T value) requires kWord<T> {
    return __atomic_fetch_add(&target, value, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static T Sub(T& target, T value) requires kWord<T> {
    return __atomic_fetch_sub(&target, value, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static T And(T& target, T value) requires kWord<T> {
    return __atomic_fetch_and(&target, value, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static T Or(T& target, T value) requires kWord<T> {
    return __atomic_fetch_or(&target, value, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static T Xor(T& target, T value) requires kWord<T> {
    return __atomic_fetch_xor(&target, value, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static void AndNoResult(T& target, T value) requires kWord<T> {
    __atomic_and_fetch(&target, value, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static void OrNoResult(T& target, T value) requires kWord<T> {
    __atomic_or_fetch(&target, value, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static void XorNoResult(T& target, T value) requires kWord<T> {
    __atomic_xor_fetch(&target, value, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static T Exchange(T& target, T value) requires kWord<T> {
    return __atomic_exchange_n(&target, value, __ATOMIC_SEQ_CST);
  }
  // Stores newValue when target equals comparand; returns the old value.
  template <typename T>
  static T CompareExchange(T& target, T newValue, T comparand) requires kWord<T> {
    __atomic_compare_exchange_n(&target, &comparand, newValue, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
  }
  static TMulvoInt64Record CompareExchange(TMulvoInt64Record& target, TMulvoInt64Record newValue,
                                           TMulvoInt64Record comparand) {
    TMulvoInt64Record old;
    old.Value = CompareExchange(target.Value, newValue.Value, comparand.Value);
    return old;
  }
  static TMulvoInt128Record CompareExchange(TMulvoInt128Record& target, TMulvoInt128Record newValue,
                                            TMulvoInt128Record comparand);
  static TMulvoTaggedPointer CompareExchange(TMulvoTaggedPointer& target,
                                             TMulvoTaggedPointer newValue,
                                             TMulvoTaggedPointer comparand);
  // Pointer and tag read, or written, as one.
  static TMulvoTaggedPointer Read(TMulvoTaggedPointer& target);
  static void Write(TMulvoTaggedPointer& target, TMulvoTaggedPointer value);
  template <typename T>
  static T Read(T& target) requires kWord<T> {
    return __atomic_load_n(&target, __ATOMIC_SEQ_CST);
  }
  template <typename T>
  static void Write(T& target, T value) requires kWord<T> {
    __atomic_exchange_n(&target, value, __ATOMIC_SEQ_CST);
  }

  // One processor pause, between the attempts of a spinning thread.
  static void Yield() { __builtin_ia32_pause(); }
  // A select call with nothing to wait for: a cheap trip through the kernel.
  static void SelectYield();
};

inline bool operator==(const TMulvoTaggedPointer& a, const TMulvoTaggedPointer& b) {
  return a.Pointer == b.Pointer && a.Tag == b.Tag;
}

class TMulvoAtomic : public TMulvoInterlocked {};
