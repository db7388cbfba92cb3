/*
 * Keeps a lock-free FIFO as a list of nodes, each a 48-byte link header followed by one item,
 * padded to one power-of-two node size. Head and tail each sit alone in a 64-byte block. The head
 * node is a consumed dummy whose Previous link leads to the oldest item. Enqueue swings the tail
 * and then links the old tail forward, while Dequeue copies the item through the head's Previous
 * link and swings the head. When tags show a Previous link is missing, Dequeue calls Repair to
 * rebuild it from the Next links. Fresh nodes are recorded in allNodes_ for the destructor, and
 * spent ones are reused through freeNodes_.
 */
#include "base/threading/mulvo_thread_safe_queue.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "base/threading/mulvo_math.h"
#include "base/threading/mulvo_memory.h"

// Previous: the node dequeued after this one; Next: the node enqueued
// before it. The two free-list links lie apart from them, so a late write
// to a recycled node's Previous cannot break a list.
struct TMulvoThreadSafeQueue::TNode {
  TMulvoTaggedPointer Previous;
  TMulvoTaggedPointer Next;
  // Each stack keeps its link in the first pointer-sized field of an entry, so a node offers one
  // field per stack. The node is recovered by subtracting that field's offset.
  void* FreeLink;
  void* AllLink;
};

namespace {

// Two tagged pointers of 16 bytes and two links of 8 bytes put the item at byte 48, as the
// static_assert in the constructor pins.
constexpr int32_t kHeaderSize = 48;

uint8_t* ItemOf(void* node) {
  return static_cast<uint8_t*>(node) + kHeaderSize;
}

// Item bytes go in and out with single-byte atomics: a dequeuer copies an
// item before it knows whether the node is still its to read, and a racing
// reuse of the node must not be a data race.
void CopyIn(uint8_t* destination, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    __atomic_store_n(destination + i, source[i], __ATOMIC_RELAXED);
  }
}

void CopyOut(uint8_t* destination, const uint8_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    destination[i] = __atomic_load_n(source + i, __ATOMIC_RELAXED);
  }
}

TMulvoTaggedPointer* NewTaggedPointerBlock() {
  void* block = nullptr;
  TMulvoMemory::AllocateAligned(block, 64, 64);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<TMulvoTaggedPointer*>(block);
}

}  // namespace

// Example: an item size of 20 gives 68 bytes, rounded up to 128. An item size of 0 still gives 64.
TMulvoThreadSafeQueue::TMulvoThreadSafeQueue(int32_t itemSize)
    : itemSize_(std::max(itemSize, 0)),
      nodeSize_(static_cast<int32_t>(TMulvoMath::RoundUpToPowerOfTwo(
          static_cast<uint32_t>(std::max(itemSize_ + kHeaderSize, 64))))),
      head_(NewTaggedPointerBlock()),
      tail_(NewTaggedPointerBlock()) {
  static_assert(offsetof(TNode, FreeLink) == 32 && offsetof(TNode, AllLink) == 40);
  // The queue starts with one dummy and the head equal to the tail, which Dequeue reads as empty.
  TNode* dummy = NewNode();
  *head_ = TMulvoTaggedPointer{dummy, 0, 0};
  *tail_ = TMulvoTaggedPointer{dummy, 0, 0};
}

TMulvoThreadSafeQueue::~TMulvoThreadSafeQueue() {
  // allNodes_ holds every node ever allocated, queued or free, so this pass frees each of them
  // once.
  while (void* link = allNodes_.Pop()) {
    TMulvoMemory::FreeAligned(static_cast<uint8_t*>(link) - offsetof(TNode, AllLink));
  }
  TMulvoMemory::FreeAligned(head_);
  TMulvoMemory::FreeAligned(tail_);
}

TMulvoThreadSafeQueue::TNode* TMulvoThreadSafeQueue::NewNode() {
  if (void* link = freeNodes_.Pop()) {
    auto* node = reinterpret_cast<TNode*>(static_cast<uint8_t*>(link) - offsetof(TNode, FreeLink));
    // Cleared links make a Dequeue that reaches this node before it is linked see a null or
    // mismatched link rather than one from the node's earlier use.
    TMulvoInterlocked::Write(node->Previous, TMulvoTaggedPointer{});
    TMulvoInterlocked::Write(node->Next, TMulvoTaggedPointer{});
    return node;
  }
  void* block = nullptr;
  TMulvoMemory::AllocateAligned(block, nodeSize_, 64);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  auto* node = static_cast<TNode*>(block);
  allNodes_.Push(&node->AllLink);
  return node;
}

void TMulvoThreadSafeQueue::Clear() {
  // The extra byte keeps the buffer non-empty when the item size is 0.
  std::vector<uint8_t> scratch(static_cast<size_t>(itemSize_) + 1);
  while (Dequeue(scratch.data())) {
  }
}

bool TMulvoThreadSafeQueue::IsEmpty() {
  return TMulvoInterlocked::Read(*head_).Pointer == TMulvoInterlocked::Read(*tail_).Pointer;
}

void TMulvoThreadSafeQueue::Enqueue(const void* item) {
  TNode* node = NewNode();
  CopyIn(ItemOf(node), static_cast<const uint8_t*>(item), itemSize_);
  TMulvoTaggedPointer seen = TMulvoInterlocked::Read(*tail_);
  for (;;) {
    // Next is set before the tail swings, so Repair walking back from the tail finds it already
    // written. It carries the new node's own tag.
    TMulvoInterlocked::Write(node->Next, TMulvoTaggedPointer{seen.Pointer, seen.Tag + 1, 0});
    const TMulvoTaggedPointer found =
        TMulvoInterlocked::CompareExchange(*tail_, TMulvoTaggedPointer{node, seen.Tag + 1, 0}, seen);
    if (found == seen) {
      break;
    }
    seen = found;
  }
  // The old tail's Previous gets the old tail's own tag, which is what Dequeue compares with the
  // head tag.
  TMulvoInterlocked::Write(static_cast<TNode*>(seen.Pointer)->Previous, TMulvoTaggedPointer{node, seen.Tag, 0});
}

void TMulvoThreadSafeQueue::Repair(TMulvoTaggedPointer head, TMulvoTaggedPointer tail) {
  TMulvoTaggedPointer current = tail;
  // Example: with head tag 3 and tail tag 5, the walk writes node 4's and then node 3's Previous
  // links and stops when current equals the head. A head that moves meanwhile ends the walk early.
  while (TMulvoInterlocked::Read(*head_) == head && !(current == head)) {
    const TMulvoTaggedPointer next = TMulvoInterlocked::Read(static_cast<TNode*>(current.Pointer)->Next);
    if (next.Pointer == nullptr) {
      return;
    }
    TMulvoInterlocked::Write(static_cast<TNode*>(next.Pointer)->Previous,
                             TMulvoTaggedPointer{current.Pointer, current.Tag - 1, 0});
    current = TMulvoTaggedPointer{next.Pointer, next.Tag - 1, 0};
  }
}

bool TMulvoThreadSafeQueue::Dequeue(void* item) {
  for (;;) {
    const TMulvoTaggedPointer head = TMulvoInterlocked::Read(*head_);
    const TMulvoTaggedPointer tail = TMulvoInterlocked::Read(*tail_);
    const TMulvoTaggedPointer first = TMulvoInterlocked::Read(static_cast<TNode*>(head.Pointer)->Previous);
    // Re-reading the head confirms that first came from a node that was still the head.
    if (!(TMulvoInterlocked::Read(*head_) == head)) {
      continue;
    }
    if (head == tail) {
      return false;
    }
    // A Previous tag that differs from the head tag is a link not yet written, or one left from
    // the node's earlier use.
    if (first.Tag != head.Tag) {
      Repair(head, tail);
      continue;
    }
    if (first.Pointer == nullptr) {
      continue;
    }
    // Copied before the exchange: once the head has moved on, another
    // dequeuer may recycle this node at any moment.
    CopyOut(static_cast<uint8_t*>(item), ItemOf(first.Pointer), itemSize_);
    const TMulvoTaggedPointer found =
        TMulvoInterlocked::CompareExchange(*head_, TMulvoTaggedPointer{first.Pointer, head.Tag + 1, 0}, head);
    if (found == head) {
      // The old head goes to the free list and first becomes the new dummy.
      freeNodes_.Push(&static_cast<TNode*>(head.Pointer)->FreeLink);
      return true;
    }
  }
}
