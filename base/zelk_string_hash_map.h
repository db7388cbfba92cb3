#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TZelkStringHashMapEntity {
  std::string Key;
  void* Value = nullptr;
};
using PZelkStringHashMapEntity = TZelkStringHashMapEntity*;
using TZelkStringHashMapEntities = std::vector<TZelkStringHashMapEntity>;
using TZelkStringHashMapEntityIndices = std::vector<int32_t>;

// An open-addressing map from byte strings to untyped pointers with double
// hashing. Entities and cells are separate arrays linked both ways; a
// deletion leaves a marker (-2) in both, and the next rebuild drops it. An
// entity pointer stays valid until the next Add that rebuilds the map.
class TZelkStringHashMap {
public:
  TZelkStringHashMap();

  void Clear();
  // Inserts the key or overwrites its value; returns its entity.
  PZelkStringHashMapEntity Add(const std::string& key, void* value);
  // The key's entity; when absent and create is set, a new one with a null
  // value, else nullptr.
  PZelkStringHashMapEntity GetEntity(const std::string& key, bool create);
  // The value, or nullptr when the key is absent.
  void* GetValue(const std::string& key);
  void SetValue(const std::string& key, void* value) { Add(key, value); }
  bool Delete(const std::string& key);

  // Never 0, so that a stored hash can never look like an unset one.
  static uint32_t HashString(const std::string& key);

  // Entries stored since the last rebuild (a deletion does not lower it).
  int32_t Count() const { return count_; }
  // The map has 2^(LogSize + 1) cells and as many entity slots.
  int32_t LogSize() const { return logSize_; }
  int32_t Used() const { return used_; }

private:
  static constexpr int32_t kFree = -1;
  static constexpr int32_t kDeleted = -2;

  int32_t FindCell(const std::string& key) const;
  void Resize();

  int32_t count_ = 0;
  int32_t logSize_ = 0;
  int32_t used_ = 0;
  TZelkStringHashMapEntities entities_;
  TZelkStringHashMapEntityIndices entityToCell_;
  TZelkStringHashMapEntityIndices cellToEntity_;
};
