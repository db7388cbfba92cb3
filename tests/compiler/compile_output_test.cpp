#include <gtest/gtest.h>

#include "compiler/ostir_compile.h"

TEST(CompileOutput, EmptySource) {
  std::string error, text;
  ASSERT_TRUE(OstirCompile("", -1, error, text, 0, false, nullptr, nullptr, nullptr, nullptr, ""));
  std::cout << text;
}
