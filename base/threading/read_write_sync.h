#pragma once

// What a shared structure needs of a reader-writer lock: any number of
// readers or one writer.
class IReadWriteSync {
public:
  virtual ~IReadWriteSync() = default;
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  // Always true: the writer holds the lock when it returns.
  virtual bool BeginWrite() = 0;
  virtual void EndWrite() = 0;
};
