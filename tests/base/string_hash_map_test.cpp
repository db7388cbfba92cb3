/*
 * Tests TZelkStringHashMap, which maps strings to pointer values. It checks when the table grows,
 * that a re-added key overwrites its value, that deleted cells still count until a rebuild, and
 * entity creation through GetEntity. A seeded run against std::unordered_map checks Add, Delete
 * and GetValue over many short keys.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>

#include "base/zelk_string_hash_map.h"

namespace {

void* Tag(uintptr_t value) {
  return reinterpret_cast<void*>(value);
}

TEST(ZelkStringHashMap, GrowsAtTheDocumentedCounts) {
  TZelkStringHashMap map;
  // The table grows on the third add (LogSize 1 to 2) and on the fifth (2 to 3).
  EXPECT_EQ(map.LogSize(), 1);
  map.Add("a", Tag(1));
  map.Add("b", Tag(2));
  EXPECT_EQ(map.LogSize(), 1);
  map.Add("c", Tag(3));
  EXPECT_EQ(map.LogSize(), 2);
  map.Add("d", Tag(4));
  EXPECT_EQ(map.LogSize(), 2);
  map.Add("e", Tag(5));
  EXPECT_EQ(map.LogSize(), 3);
  EXPECT_EQ(map.GetValue("c"), Tag(3));
  EXPECT_EQ(map.GetValue("z"), nullptr);
}

TEST(ZelkStringHashMap, OverwritesDeletesAndRebuilds) {
  TZelkStringHashMap map;
  map.Add("key", Tag(1));
  map.Add("key", Tag(2));
  // Adding an existing key replaces its value without taking another cell.
  EXPECT_EQ(map.Count(), 1);
  EXPECT_EQ(map.GetValue("key"), Tag(2));

  EXPECT_TRUE(map.Delete("key"));
  EXPECT_FALSE(map.Delete("key"));
  EXPECT_EQ(map.GetValue("key"), nullptr);
  // Count is still 1 after the delete, so the deleted cell stays counted.
  EXPECT_EQ(map.Count(), 1);
  map.Add("key", Tag(3));
  // The re-added key takes a fresh cell, so both counts are now 2.
  EXPECT_EQ(map.Used(), 2);
  EXPECT_EQ(map.Count(), 2);
  EXPECT_EQ(map.GetValue("key"), Tag(3));
  // The rebuild keeps only the live entry.
  map.Add("other", Tag(4));
  EXPECT_EQ(map.Count(), 2);
  EXPECT_EQ(map.Used(), 2);
  EXPECT_EQ(map.GetValue("key"), Tag(3));

  // With create false, a missing key yields null; with true, an entity is added with the key and a
  // null value.
  EXPECT_EQ(map.GetEntity("new", false), nullptr);
  const PZelkStringHashMapEntity entity = map.GetEntity("new", true);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->Key, "new");
  EXPECT_EQ(entity->Value, nullptr);

  map.Clear();
  EXPECT_EQ(map.LogSize(), 1);
  EXPECT_EQ(map.GetValue("key"), nullptr);
  EXPECT_NE(TZelkStringHashMap::HashString(""), 0u);
}

TEST(ZelkStringHashMap, RandomOperationsMatchAStandardMap) {
  std::mt19937 random(5);
  TZelkStringHashMap map;
  std::unordered_map<std::string, uintptr_t> model;
  for (int step = 0; step < 40000; ++step) {
    // Keys of 0 to 11 letters drawn from a to d repeat often, which exercises overwrites, deletes
    // of present keys and repeated lookups.
    std::string key(static_cast<size_t>(random() % 12), 'k');
    for (char& c : key) {
      c = static_cast<char>('a' + random() % 4);
    }
    const int operation = static_cast<int>(random() % 3);
    if (operation == 0) {
      // OR-ing in 1 keeps every stored value nonzero, so a null from GetValue can only mean the
      // key is absent.
      const uintptr_t value = random() | 1;
      map.Add(key, Tag(value));
      model[key] = value;
    } else if (operation == 1) {
      // erase returns 1 exactly when the model held the key.
      ASSERT_EQ(map.Delete(key), model.erase(key) == 1);
    } else {
      const auto it = model.find(key);
      ASSERT_EQ(map.GetValue(key), it == model.end() ? nullptr : Tag(it->second));
    }
    // At most half of the cells are ever taken, so every probe ends.
    ASSERT_LE(map.Count(), 1 << map.LogSize());
  }
}

}  // namespace
