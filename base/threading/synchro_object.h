#pragma once

// Base of the library's locks: one exclusive hold, Acquire to take it and
// Release to give it back.
class TSynchroObject {
public:
  TSynchroObject() = default;
  TSynchroObject(const TSynchroObject&) = delete;
  TSynchroObject& operator=(const TSynchroObject&) = delete;
  virtual ~TSynchroObject() = default;

  virtual void Acquire() = 0;
  virtual void Release() = 0;
};
