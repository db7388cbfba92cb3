#pragma once

#include <cstdint>
#include <functional>

class TAssemblerExpression;

// Where a symbol of an expression lies, as far as relocation cares: a label
// of the image (section -1 outside sections, else the section's number),
// or anything that moves independently (imports, externals).
struct TPlace {
  bool IsPlace = false;     // a label defined in this job
  bool Movable = false;     // an import or external label: its address is unknown here
  int32_t Section = -1;
};

// True when the expression's labels cancel: each label is only added or
// subtracted, never under another operation, the labels of every section
// add up to zero and no import or external label takes part. Such a value
// (the distance between two places of one section) is the same wherever
// the image loads, so it needs no relocation. "$" and "$$" are places of
// `hereSection`, the section of the field.
bool LabelsCancel(const TAssemblerExpression* expression, int32_t hereSection,
                  const std::function<TPlace(int32_t symbol)>& placeOf);
