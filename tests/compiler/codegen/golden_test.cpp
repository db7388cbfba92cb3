// Text goldens of the generator's output for its edge cases.
#include <gtest/gtest.h>
