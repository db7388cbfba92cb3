#pragma once

// Fences for data published to another thread without a lock. On x86 loads
// are not reordered with loads nor stores with stores, so only the barriers
// that order a store before a later load need a real fence (a locked add of
// 0 to the top of the stack, cheaper than mfence); the others only keep the
// compiler from moving accesses across them.
class TMulvoMemoryBarrier {
public:
  static void Full() { asm volatile("lock addl $0, (%%rsp)" ::: "memory", "cc"); }
  static void ReadWrite() { asm volatile("lock addl $0, (%%rsp)" ::: "memory", "cc"); }
  static void StoreLoad() { asm volatile("lock addl $0, (%%rsp)" ::: "memory", "cc"); }
  static void Read() { asm volatile("" ::: "memory"); }
  static void Write() { asm volatile("" ::: "memory"); }
};
