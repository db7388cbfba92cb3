/*
 * Stores names as a character trie. Each node's Down points to the first node of the next level,
 * and siblings are chained by Next and Previous in ascending character order. Add builds the path
 * for a name and links its last node. Find and Delete go through FindNode, and Delete only clears
 * the link, so the nodes stay for later Adds and for longer names that share them.
 */
#include "assembler/symbol_tree.h"

#include <vector>

TSymbolTree::~TSymbolTree() { Clear(); }

void TSymbolTree::Clear() {
  // Iterative, so that long levels and deep names cannot exhaust the stack.
  std::vector<TSymbolTreeNode*> pending;
  if (Root_ != nullptr) pending.push_back(Root_);
  while (!pending.empty()) {
    TSymbolTreeNode* node = pending.back();
    pending.pop_back();
    // Each node is reached once, either through its parent's Down (or Root_) as a level's head or
    // through the previous sibling's Next, so pushing both links before the delete frees every
    // node exactly once.
    if (node->Down != nullptr) pending.push_back(node->Down);
    if (node->Next != nullptr) pending.push_back(node->Next);
    delete node;
  }
  Root_ = nullptr;
}

bool TSymbolTree::Add(const std::string& name, TSymbolTreeLinkType linkType, bool replace, int32_t value) {
  if (name.empty()) return false;
  TSymbolTreeNode* up = nullptr;
  TSymbolTreeNode* node = nullptr;
  for (size_t i = 0; i < name.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    TSymbolTreeNode* first = up == nullptr ? Root_ : up->Down;
    if (first == nullptr) {
      auto* created = new TSymbolTreeNode;
      created->Character = c;
      created->Up = up;
      if (up == nullptr) Root_ = created; else up->Down = created;
      node = created;
    } else {
      TSymbolTreeNode* walk = first;
      while (walk->Character < c && walk->Next != nullptr) walk = walk->Next;
      if (walk->Character == c) {
        node = walk;
      } else {
        auto* created = new TSymbolTreeNode;
        created->Character = c;
        created->Up = up;
        if (walk->Character < c) {
          created->Previous = walk;
          walk->Next = created;
        } else {
          created->Next = walk;
          created->Previous = walk->Previous;
          if (walk->Previous != nullptr) {
            walk->Previous->Next = created;
          } else if (up == nullptr) {
            Root_ = created;
          } else {
            up->Down = created;
          }
          walk->Previous = created;
        }
        node = created;
      }
    }
    up = node;
  }
  // Nodes made only as the path to a longer name are unlinked, so adding "MOV" after "MOVSB" links
  // the existing V node and succeeds.
  if (!node->Linked || replace) {
    node->LinkType = linkType;
    node->LinkValue = value;
    node->Linked = true;
    return true;
  }
  return false;
}

TSymbolTreeNode* TSymbolTree::FindNode(const std::string& name) const {
  if (name.empty()) return nullptr;
  TSymbolTreeNode* level = Root_;
  TSymbolTreeNode* node = nullptr;
  for (char ch : name) {
    const uint8_t c = static_cast<uint8_t>(ch);
    node = level;
    while (node != nullptr && node->Character != c) node = node->Next;
    if (node == nullptr) return nullptr;
    level = node->Down;
  }
  return node;
}

bool TSymbolTree::Find(const std::string& name, TSymbolTreeLinkType& linkType, int32_t& value) const {
  const TSymbolTreeNode* node = FindNode(name);
  if (node == nullptr || !node->Linked) return false;
  linkType = node->LinkType;
  value = node->LinkValue;
  return true;
}

bool TSymbolTree::Delete(const std::string& name) {
  TSymbolTreeNode* node = FindNode(name);
  if (node == nullptr || !node->Linked) return false;
  node->Linked = false;
  return true;
}
