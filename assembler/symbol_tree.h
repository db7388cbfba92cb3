#pragma once

#include <cstdint>
#include <string>

// The kind of a name in a symbol tree.
enum TSymbolTreeLinkType : uint8_t {
  stNONE = 0,
  stPREFIX = 1,
  stOPCODE = 2,
  stREGISTER = 3,
  stKEYWORD = 4,
  stUSER = 5,
  stUNIT = 6,
  stFILE = 7,
};

struct TSymbolTreeNode {
  uint8_t Character = 0;
  int32_t LinkValue = 0;
  TSymbolTreeLinkType LinkType = stNONE;
  bool Linked = false;
  TSymbolTreeNode* Up = nullptr;
  TSymbolTreeNode* Down = nullptr;
  TSymbolTreeNode* Previous = nullptr;
  TSymbolTreeNode* Next = nullptr;
};

// A character trie from names to a kind and a number. Each level is a list
// sorted by character code, so lookups cost one short walk per character and
// no hashing; callers pass upper-case names to make lookups case-insensitive.
class TSymbolTree {
 public:
  TSymbolTree() = default;
  TSymbolTree(const TSymbolTree&) = delete;
  TSymbolTree& operator=(const TSymbolTree&) = delete;
  ~TSymbolTree();

  // Links the name; an already linked name keeps its pair unless `replace`.
  bool Add(const std::string& name, TSymbolTreeLinkType linkType, bool replace, int32_t value);
  bool Find(const std::string& name, TSymbolTreeLinkType& linkType, int32_t& value) const;
  bool Delete(const std::string& name);
  void Clear();

  const TSymbolTreeNode* Root() const { return Root_; }

 private:
  TSymbolTreeNode* FindNode(const std::string& name) const;
  TSymbolTreeNode* Root_ = nullptr;
};
