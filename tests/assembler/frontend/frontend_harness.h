#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assembler/assembler.h"

// The first error of parsing `source`, without its line end; empty when the
// source parses cleanly.
std::string FirstError(const std::string& source);

// The top-level items of a parsed job, in list order.
std::vector<const TCode*> TopItems(const TAssembler& assembler);
int CountChain(const TCode* first);

// Emits the data, raw-byte, reservation and repetition items of a parsed job
// through the job's byte emitters (labels get the position they stand at)
// and returns the bytes. Instructions are not emitted.
std::vector<uint8_t> EmitDataItems(TAssembler& assembler);

// The bytes nasm makes of a flat binary source.
std::vector<uint8_t> NasmBytes(const std::string& source);

std::string HexBytes(const std::vector<uint8_t>& bytes);

// A temporary directory that is removed with the object.
class TTemporaryDirectory {
 public:
  TTemporaryDirectory();
  ~TTemporaryDirectory();
  std::string Write(const std::string& name, const std::string& content) const;
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};
