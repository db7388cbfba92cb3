#pragma once

#include <string>

#include "base/zelk_stream.h"

// TZelkStream's interface over an operating-system file. Of the memory
// fields only the position is kept (the file offset after each operation);
// Clear touches the memory fields only, never the file.
class TZelkFileStream : public TZelkStream {
public:
  // Creates the file (or empties an existing one) for reading and writing.
  static constexpr uint32_t kModeCreate = 0xFF00;
  static constexpr uint32_t kModeRead = 0;
  static constexpr uint32_t kModeWrite = 1;
  static constexpr uint32_t kModeReadWrite = 2;

  // Throws EStreamError carrying the file name when the file cannot be
  // created or opened.
  TZelkFileStream(const std::string& fileName, uint32_t mode);
  ~TZelkFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Never positions past the end: such a target leaves the offset unchanged.
  int64_t Seek(int64_t position) override;
  int64_t GetPosition() override;
  int64_t GetSize() override;

  const std::string& FileName() const { return fileName_; }
  int AccessMode() const { return accessMode_; }

private:
  int64_t CurrentOffset();

  std::string fileName_;
  int32_t handle_ = -1;
  int32_t accessMode_ = 0;
};
