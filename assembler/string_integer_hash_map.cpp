/*
 * Maps strings to 64-bit integers with open addressing over three parallel arrays: CellToEntity is
 * the hashed table, Entities holds keys and values in insertion order, and EntityToCell points
 * each entity back to its cell. Deletion leaves a marker in the cell and an emptied entity that is
 * not reused, so Resize rebuilds all three arrays from the live entities only. The table has
 * 2<<LogSize cells and grows once Count reaches half that.
 */
#include "assembler/string_integer_hash_map.h"

#include <algorithm>

#include "assembler/text_helpers.h"

namespace {

constexpr int32_t EmptyCell = -1;
constexpr int32_t DeletedCell = -2;

// Number of significant bits, e.g. 5 for 20 and 0 for 0.
int32_t BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

}  // namespace

// Starts with LogSize 1, a table of 4 cells.
TStringIntegerPairHashMap::TStringIntegerPairHashMap() { Resize(); }

void TStringIntegerPairHashMap::Clear() {
  Entities.clear();
  EntityToCell.clear();
  CellToEntity.clear();
  Count = Used = LogSize = 0;
  Resize();
}

// The cell that holds the key, or else the first empty cell on its probe
// path; -1 when the path has neither. Deleted cells are never reused, so the
// probe is bounded by the table size rather than by finding an empty cell.
int32_t TStringIntegerPairHashMap::FindCell(const std::string& key) const {
  const uint32_t h = StringHash32(key);
  const uint32_t mask = (uint32_t{2} << LogSize) - 1;
  // The start cell uses the top LogSize hash bits and the step is odd; with a power-of-two table
  // an odd step visits every cell within mask+1 probes.
  uint32_t cell = LogSize == 0 ? 0 : h >> (32 - LogSize);
  const uint32_t step = (2 * h + 1) & mask;
  for (uint32_t probe = 0; probe <= mask; ++probe, cell = (cell + step) & mask) {
    const int32_t entity = CellToEntity[cell];
    if (entity == EmptyCell) return static_cast<int32_t>(cell);
    // Deleted cells hold a negative marker other than EmptyCell, so the probe passes over them.
    if (entity >= 0 && Entities[static_cast<size_t>(entity)].Key == key) return static_cast<int32_t>(cell);
  }
  return -1;
}

void TStringIntegerPairHashMap::Resize() {
  std::vector<TStringIntegerPairHashMapEntity> oldEntities = std::move(Entities);
  const TStringIntegerPairHashMapEntityIndices oldEntityToCell = std::move(EntityToCell);
  const std::vector<int32_t> oldCellToEntity = std::move(CellToEntity);
  // The new size follows the live count: with Count 2, BitLength gives 2, LogSize becomes 2 and
  // the table has 8 cells, growing again when Count reaches 4.
  LogSize = std::max(1, BitLength(static_cast<uint32_t>(Count)));
  Count = Used = 0;
  const size_t size = size_t{2} << LogSize;
  Entities.assign(size, TStringIntegerPairHashMapEntity{});
  EntityToCell.assign(size, EmptyCell);
  CellToEntity.assign(size, EmptyCell);
  // Only entities whose cell still points at a live entity are re-added, so deleted entries and
  // their markers are dropped.
  for (size_t e = 0; e < oldEntities.size(); ++e) {
    const int32_t cell = e < oldEntityToCell.size() ? oldEntityToCell[e] : EmptyCell;
    if (cell >= 0 && oldCellToEntity[static_cast<size_t>(cell)] >= 0) Add(oldEntities[e].Key, oldEntities[e].Value);
  }
}

TStringIntegerPairHashMapEntity* TStringIntegerPairHashMap::Add(const std::string& key, int64_t value) {
  while (Count >= (1 << LogSize)) Resize();
  const int32_t cell = FindCell(key);
  if (cell < 0) return nullptr;
  const int32_t existing = CellToEntity[static_cast<size_t>(cell)];
  // An existing key keeps its entity and has its value overwritten.
  if (existing >= 0) {
    TStringIntegerPairHashMapEntity& entity = Entities[static_cast<size_t>(existing)];
    entity.Key = key;
    entity.Value = value;
    return &entity;
  }
  // New entities are appended at Used, which deletions never lower; nullptr comes back when the
  // entity array is full.
  const int32_t e = Used++;
  if (static_cast<size_t>(e) >= Entities.size()) return nullptr;
  CellToEntity[static_cast<size_t>(cell)] = e;
  EntityToCell[static_cast<size_t>(e)] = cell;
  ++Count;
  TStringIntegerPairHashMapEntity& entity = Entities[static_cast<size_t>(e)];
  entity.Key = key;
  entity.Value = value;
  return &entity;
}

int64_t TStringIntegerPairHashMap::Get(const std::string& key) const {
  const int32_t cell = FindCell(key);
  // A missing key gives -1.
  if (cell < 0 || CellToEntity[static_cast<size_t>(cell)] < 0) return -1;
  return Entities[static_cast<size_t>(CellToEntity[static_cast<size_t>(cell)])].Value;
}

TStringIntegerPairHashMapEntity* TStringIntegerPairHashMap::GetEntity(const std::string& key, bool create) {
  const int32_t cell = FindCell(key);
  if (cell >= 0 && CellToEntity[static_cast<size_t>(cell)] >= 0)
    return &Entities[static_cast<size_t>(CellToEntity[static_cast<size_t>(cell)])];
  // A created entity starts with the value -1.
  return create ? Add(key, -1) : nullptr;
}

bool TStringIntegerPairHashMap::Delete(const std::string& key) {
  const int32_t cell = FindCell(key);
  if (cell < 0 || CellToEntity[static_cast<size_t>(cell)] < 0) return false;
  const int32_t e = CellToEntity[static_cast<size_t>(cell)];
  // The cell and the entity are marked deleted rather than emptied, so probe paths running through
  // this cell still reach keys placed beyond it.
  CellToEntity[static_cast<size_t>(cell)] = DeletedCell;
  EntityToCell[static_cast<size_t>(e)] = DeletedCell;
  Entities[static_cast<size_t>(e)].Key.clear();
  Entities[static_cast<size_t>(e)].Value = -1;
  --Count;
  return true;
}
