#pragma once

#include <atomic>

// Fences for data published to another thread without a lock. On x86 loads
// are not reordered with loads nor stores with stores, so only the barriers
// that order a store before a later load need a real fence; the others only
// keep the compiler from moving accesses across them.
class TMulvoMemoryBarrier {
public:
  static void Full() { std::atomic_thread_fence(std::memory_order_seq_cst); }
  static void ReadWrite() { std::atomic_thread_fence(std::memory_order_seq_cst); }
  static void StoreLoad() { std::atomic_thread_fence(std::memory_order_seq_cst); }
  static void Read() { std::atomic_signal_fence(std::memory_order_seq_cst); }
  static void Write() { std::atomic_signal_fence(std::memory_order_seq_cst); }
};
