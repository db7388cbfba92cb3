/*
 * Decides whether an expression's labels cancel by walking its tree with a sign that binary minus
 * flips for its right side and unary '_' flips for its operand. Each label, "$" or "$$" adds the
 * current sign to its section's count in TBalance. A movable symbol, or a place under any other
 * operator, marks the balance broken.
 */
#include "assembler/fixup_symbols.h"

#include <map>

#include "assembler/assembler_expression.h"

namespace {

// Broken stops the walk at once; Labels tells whether any place was seen at all.
struct TBalance {
  int32_t HereSection = -1;
  std::map<int32_t, int64_t> PerSection;
  bool Labels = false;
  bool Broken = false;
};

bool MentionsPlace(const TAssemblerExpression* node, const std::function<TPlace(int32_t)>& placeOf) {
  if (node == nullptr) return false;
  if (node->Operation == 'h' || node->Operation == 'H') return true;
  if (node->Operation == 'v') {
    const TPlace place = placeOf(node->MetaValue);
    if (place.IsPlace || place.Movable) return true;
  }
  return MentionsPlace(node->Left.get(), placeOf) || MentionsPlace(node->Right.get(), placeOf) ||
         MentionsPlace(node->Extra.get(), placeOf);
}

void Walk(const TAssemblerExpression* node, int64_t sign, const std::function<TPlace(int32_t)>& placeOf, TBalance& balance) {
  if (node == nullptr || balance.Broken) return;
  switch (node->Operation) {
    case 'v': {
      const TPlace place = placeOf(node->MetaValue);
      if (place.Movable) balance.Broken = true;
      if (place.IsPlace) {
        balance.Labels = true;
        balance.PerSection[place.Section] += sign;
      }
      return;
    }
    case 'h':
    case 'H':
      balance.Labels = true;
      balance.PerSection[balance.HereSection] += sign;
      return;
    case '+':
      Walk(node->Left.get(), sign, placeOf, balance);
      Walk(node->Right.get(), sign, placeOf, balance);
      return;
    case '-':
      Walk(node->Left.get(), sign, placeOf, balance);
      Walk(node->Right.get(), -sign, placeOf, balance);
      return;
    case '_':
      Walk(node->Left.get(), -sign, placeOf, balance);
      return;
    case '(':
      Walk(node->Left.get(), sign, placeOf, balance);
      return;
    default:
      // Constants may sit under such operators, but a place there (label*2) cannot cancel.
      if (MentionsPlace(node, placeOf)) balance.Broken = true;
      return;
  }
}

}  // namespace

bool LabelsCancel(const TAssemblerExpression* expression, int32_t hereSection,
                  const std::function<TPlace(int32_t)>& placeOf) {
  TBalance balance;
  balance.HereSection = hereSection;
  Walk(expression, 1, placeOf, balance);
  // A constant with no labels does not count as cancelling. L1 - L2 + 4 with both labels in
  // section 2 gives a count of 0 and cancels; L1 + L2 gives 2 and does not.
  if (balance.Broken || !balance.Labels) return false;
  for (const auto& [section, count] : balance.PerSection)
    if (count != 0) return false;
  return true;
}
