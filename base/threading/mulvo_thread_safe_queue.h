#pragma once

#include <cstdint>

#include "base/threading/mulvo_interlocked.h"
#include "base/threading/mulvo_thread_safe_stack.h"

// A lock-free FIFO of fixed-size items for any number of threads. Enqueuers
// swing the tail and then link the old tail forward to the new node;
// dequeuers follow the forward links from the head and rebuild them from
// the backward links when they lag.
//
// A node that leaves the queue is kept on a free list for reuse and given
// back to the heap only by the destructor, so a thread that still reads a
// node another thread has just dequeued reads valid memory; the tags make
// its exchange fail.
class TMulvoThreadSafeQueue {
public:
  explicit TMulvoThreadSafeQueue(int32_t itemSize);
  TMulvoThreadSafeQueue(const TMulvoThreadSafeQueue&) = delete;
  TMulvoThreadSafeQueue& operator=(const TMulvoThreadSafeQueue&) = delete;
  ~TMulvoThreadSafeQueue();

  // Only while no other thread uses the queue.
  void Clear();
  bool IsEmpty();
  void Enqueue(const void* item);
  // False when the queue is empty; item is then left unspecified.
  bool Dequeue(void* item);

  int32_t ItemSize() const { return itemSize_; }
  int32_t NodeSize() const { return nodeSize_; }

private:
  struct TNode;

  TNode* NewNode();
  void Repair(TMulvoTaggedPointer head, TMulvoTaggedPointer tail);

  int32_t itemSize_;
  int32_t nodeSize_;
  TMulvoTaggedPointer* head_;
  TMulvoTaggedPointer* tail_;
  TMulvoThreadSafeStack freeNodes_;
  TMulvoThreadSafeStack allNodes_;
};
