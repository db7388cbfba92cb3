/*
 * Maps string keys to untyped pointers with open addressing. Entities sit in entities_ in
 * insertion order; cellToEntity_ maps each hash cell to an entity index and entityToCell_ maps
 * back, and non-negative values are live links. FindCell probes from the key's hash, Add grows the
 * tables through Resize before inserting, Delete marks both links as deleted, and Resize rebuilds
 * all three arrays at a size fitted to count_ and re-adds only live entities. Pointers from Add
 * and GetEntity point into entities_, so they stay valid only until the next Resize or Clear.
 */
#include "base/zelk_string_hash_map.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t K1 = 0x5052ACDB;
constexpr uint32_t K2 = 0x57559429;

uint64_t Product(uint32_t a, uint32_t b) {
  return static_cast<uint64_t>(a) * b;
}

uint32_t Low(uint64_t value) {
  return static_cast<uint32_t>(value);
}

uint32_t High(uint64_t value) {
  return static_cast<uint32_t>(value >> 32);
}

// memcpy reads four bytes in native byte order with no alignment requirement.
uint32_t Word32(const unsigned char* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

}  // namespace

uint32_t TZelkStringHashMap::HashString(const std::string& key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  size_t remaining = key.size();
  // Seeds both halves from the length, so keys whose bytes match but whose lengths differ start
  // apart.
  uint32_t a = static_cast<uint32_t>(remaining);
  uint32_t b = static_cast<uint32_t>(remaining) + K1 + 1;
  while (remaining > 7) {
    // Each 64-bit product is split into halves that are XORed crosswise into a and b.
    const uint64_t x = Product(K1, Word32(p));
    a ^= Low(x);
    b ^= High(x);
    const uint64_t y = Product(K2, Word32(p + 4));
    b ^= Low(y);
    a ^= High(y);
    p += 8;
    remaining -= 8;
  }
  if (remaining > 3) {
    const uint64_t x = Product(K1, Word32(p));
    a ^= Low(x);
    b ^= High(x);
    p += 4;
    remaining -= 4;
  }
  // Packs 1 to 3 trailing bytes little-endian, e.g. "abc" gives 'a' | 'b' << 8 | 'c' << 16.
  if (remaining > 0) {
    uint32_t v = 0;
    if (remaining >= 2) {
      v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
      p += 2;
      remaining -= 2;
    }
    if (remaining > 0) {
      v |= static_cast<uint32_t>(p[0]) << 16;
    }
    const uint64_t y = Product(K2, v);
    b ^= Low(y);
    a ^= High(y);
  }
  const uint32_t t = b + K1;
  const uint64_t r = Product(K1, a ^ t);
  const uint32_t result = (a ^ Low(r)) ^ (b ^ High(r));
  // The hash is never 0: that value is mapped to 0xFFFFFFFF.
  return result == 0 ? 0xFFFFFFFF : result;
}

TZelkStringHashMap::TZelkStringHashMap() {
  // With count_ 0, Resize sets logSize_ to 1, which gives 4 cells.
  Resize();
}

void TZelkStringHashMap::Clear() {
  entities_.clear();
  entityToCell_.clear();
  cellToEntity_.clear();
  count_ = 0;
  logSize_ = 0;
  used_ = 0;
  Resize();
}

int32_t TZelkStringHashMap::FindCell(const std::string& key) const {
  const uint32_t h = HashString(key);
  // There are 2 << logSize_ cells, e.g. logSize_ 3 gives 16 cells and mask 15.
  const uint32_t mask = (uint32_t{2} << logSize_) - 1;
  // The step is odd, so with a power-of-two table the probe reaches every cell.
  const uint32_t step = ((h << 1) | 1) & mask;
  // The start cell is the top logSize_ bits of the hash, which always falls in the lower half of
  // the cells.
  uint32_t cell = logSize_ == 0 ? 0 : h >> (32 - logSize_);
  for (;;) {
    const int32_t e = cellToEntity_[cell];
    // Deleted cells match neither test, so probing continues past them.
    if (e == kFree || (e >= 0 && entities_[static_cast<size_t>(e)].Key == key)) {
      return static_cast<int32_t>(cell);
    }
    cell = (cell + step) & mask;
  }
}

PZelkStringHashMapEntity TZelkStringHashMap::Add(const std::string& key, void* value) {
  // Grows while count_ reaches half the cells, e.g. logSize_ 1 with count_ 2 resizes to logSize_
  // 2, 8 cells.
  while ((int64_t{1} << logSize_) <= count_) {
    Resize();
  }
  const int32_t cell = FindCell(key);
  const int32_t existing = cellToEntity_[static_cast<size_t>(cell)];
  // An existing key is overwritten in place and keeps its entity slot.
  if (existing >= 0) {
    TZelkStringHashMapEntity& entity = entities_[static_cast<size_t>(existing)];
    entity.Key = key;
    entity.Value = value;
    return &entity;
  }
  // used_ counts every slot handed out since the last Resize, deleted ones included, so nullptr
  // comes back once all 2 << logSize_ slots are taken.
  const int32_t e = used_++;
  if (e >= (int32_t{2} << logSize_)) {
    return nullptr;
  }
  cellToEntity_[static_cast<size_t>(cell)] = e;
  entityToCell_[static_cast<size_t>(e)] = cell;
  count_++;
  TZelkStringHashMapEntity& entity = entities_[static_cast<size_t>(e)];
  entity.Key = key;
  entity.Value = value;
  return &entity;
}

PZelkStringHashMapEntity TZelkStringHashMap::GetEntity(const std::string& key, bool create) {
  const int32_t e = cellToEntity_[static_cast<size_t>(FindCell(key))];
  if (e >= 0) {
    return &entities_[static_cast<size_t>(e)];
  }
  // Add searches again and may resize, which moves any entity pointer held from earlier calls.
  return create ? Add(key, nullptr) : nullptr;
}

void* TZelkStringHashMap::GetValue(const std::string& key) {
  const PZelkStringHashMapEntity entity = GetEntity(key, false);
  return entity != nullptr ? entity->Value : nullptr;
}

bool TZelkStringHashMap::Delete(const std::string& key) {
  const int32_t cell = FindCell(key);
  const int32_t e = cellToEntity_[static_cast<size_t>(cell)];
  if (e < 0) {
    return false;
  }
  TZelkStringHashMapEntity& entity = entities_[static_cast<size_t>(e)];
  entity.Key.clear();
  entity.Value = nullptr;
  // count_ is not reduced, so the deleted entry still counts toward the growth test in Add until
  // the next Resize.
  entityToCell_[static_cast<size_t>(e)] = kDeleted;
  cellToEntity_[static_cast<size_t>(cell)] = kDeleted;
  return true;
}

void TZelkStringHashMap::Resize() {
  // The size is fitted to the current count, e.g. count_ 5 gives bit_width 3, so 16 cells and 16
  // entity slots.
  logSize_ = std::max(1, static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(count_))));
  count_ = 0;
  used_ = 0;
  TZelkStringHashMapEntities oldEntities = std::move(entities_);
  const TZelkStringHashMapEntityIndices oldEntityToCell = std::move(entityToCell_);
  const TZelkStringHashMapEntityIndices oldCellToEntity = std::move(cellToEntity_);
  const size_t size = size_t{2} << logSize_;
  entities_.assign(size, TZelkStringHashMapEntity{});
  entityToCell_.assign(size, kFree);
  cellToEntity_.assign(size, kFree);
  for (size_t i = 0; i < oldEntities.size(); ++i) {
    const int32_t cell = oldEntityToCell[i];
    // Only entities whose old cell still links to an entity are re-added, in their old order, so
    // deleted slots are dropped and the entities are packed together.
    if (cell >= 0 && oldCellToEntity[static_cast<size_t>(cell)] >= 0) {
      Add(oldEntities[i].Key, oldEntities[i].Value);
    }
  }
}
