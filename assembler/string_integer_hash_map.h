#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TStringIntegerPairHashMapEntity {
  std::string Key;
  int64_t Value = -1;
};

using TStringIntegerPairHashMapEntityIndices = std::vector<int32_t>;

// Open-addressing map from strings to integers (the ELF writer shares
// string-table entries through it). Entities keep their insertion order;
// the table doubles before the live count reaches half its cells.
class TStringIntegerPairHashMap {
 public:
  TStringIntegerPairHashMap();

  void Clear();
  // Inserts or overwrites; nullptr when every entity slot has been used.
  // The pointer stays valid until the next Add.
  TStringIntegerPairHashMapEntity* Add(const std::string& key, int64_t value);
  int64_t Get(const std::string& key) const;
  TStringIntegerPairHashMapEntity* GetEntity(const std::string& key, bool create);
  bool Delete(const std::string& key);

  int32_t Count = 0;
  int32_t LogSize = 0;
  int32_t Used = 0;
  std::vector<TStringIntegerPairHashMapEntity> Entities;
  TStringIntegerPairHashMapEntityIndices EntityToCell;
  std::vector<int32_t> CellToEntity;

 private:
  int32_t FindCell(const std::string& key) const;
  void Resize();
};
