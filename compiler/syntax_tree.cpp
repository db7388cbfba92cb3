/*
 * Allocates syntax nodes into the context's owning list, wraps nodes in type conversions, and
 * reads constant nodes as float, 64-bit integer or Boolean according to their type kind. Null,
 * non-constant or typeless nodes read as zero or false.
 */
#include "compiler/syntax_tree.h"

namespace {

TTypeKind KindOf(const TAbstractSyntaxTreeNode* node) {
  return node->Type ? node->Type->Kind : TTypeKind::None;
}

}  // namespace

TAbstractSyntaxTreeNode* OstirNewNode(TOstirCompileContext& context) {
  // Each node is heap-allocated on its own, so returned pointers stay valid while the vector
  // grows, for as long as the context's Nodes hold them.
  context.Nodes.push_back(std::make_unique<TAbstractSyntaxTreeNode>());
  return context.Nodes.back().get();
}

TAbstractSyntaxTreeNode* OstirNewNodeAtToken(TOstirCompileContext& context, TNodeKind kind) {
  TAbstractSyntaxTreeNode* node = OstirNewNode(context);
  node->Kind = kind;
  node->Line = context.TokenLine;
  node->Column = context.TokenColumn;
  node->Position = context.TokenPosition;
  return node;
}

TAbstractSyntaxTreeNode* OstirConvertNode(TOstirCompileContext& context, TAbstractSyntaxTreeNode* node,
                                          TDataType* type) {
  // Null passes through, and a node already of exactly this type gets no wrapper; the conversion
  // keeps the source node's position.
  if (!node || node->Type == type) return node;
  TAbstractSyntaxTreeNode* conversion = OstirNewNode(context);
  conversion->Kind = nkConversion;
  conversion->Child(1) = node;
  conversion->Type = type;
  conversion->Line = node->Line;
  conversion->Column = node->Column;
  conversion->Position = node->Position;
  return conversion;
}

bool OstirIsConstant(const TAbstractSyntaxTreeNode* node) { return node && node->Kind == nkConstant; }

float OstirConstantAsFloat(const TAbstractSyntaxTreeNode* node) {
  if (!OstirIsConstant(node)) return 0;
  switch (KindOf(node)) {
    // The value goes through double first, and above 2^24 the float loses digits; for example,
    // 16777217 reads as 16777216.
    case TTypeKind::Integer: return static_cast<float>(static_cast<double>(node->IntValue()));
    case TTypeKind::Boolean: return static_cast<uint32_t>(node->Value) != 0 ? 1.0f : 0.0f;
    case TTypeKind::Float: return static_cast<float>(node->FloatValue());
    // Pointers read their low 32 bits as signed, so 0xFFFFFFFF gives -1.
    case TTypeKind::Pointer: return static_cast<float>(static_cast<int32_t>(node->Value));
    default: return 0;
  }
}

int64_t OstirConstantAsInt64(const TAbstractSyntaxTreeNode* node) {
  if (!OstirIsConstant(node)) return 0;
  switch (KindOf(node)) {
    case TTypeKind::Integer: return node->IntValue();
    case TTypeKind::Boolean: return static_cast<uint32_t>(node->Value) != 0 ? 1 : 0;
    case TTypeKind::Pointer: return static_cast<int32_t>(node->Value);
    // Float constants fall through to here and read as 0.
    default: return 0;
  }
}

bool OstirConstantAsBoolean(const TAbstractSyntaxTreeNode* node) {
  if (!OstirIsConstant(node)) return false;
  switch (KindOf(node)) {
    case TTypeKind::Integer: return node->Value != 0;
    case TTypeKind::Boolean:
    case TTypeKind::Pointer: return static_cast<uint32_t>(node->Value) != 0;
    // NaN counts as true because it compares unequal to itself. Integer, by contrast, tests the
    // whole Value and not only its low 32 bits.
    case TTypeKind::Float: return node->FloatValue() != 0 || node->FloatValue() != node->FloatValue();
    default: return false;
  }
}
