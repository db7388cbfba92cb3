#include <gtest/gtest.h>

#include <string>

#include "compiler/ostir_compile.h"
#include "engine/engine_lifecycle.h"

// The texts new songs and instruments start from must compile as they are.
TEST(DefaultCode, TextsCompile) {
  for (const char* text : {DefaultGlobalCode, DefaultSynthCode, DefaultSynthSampleCode}) {
    std::string error, assembly;
    EXPECT_TRUE(OstirCompile(text, -1, error, assembly, 0, false, nullptr, nullptr, nullptr, nullptr, ""))
        << error << "\n" << text;
    EXPECT_FALSE(assembly.empty());
    EXPECT_EQ(std::string(text).rfind("\n// Please delete unused functions, procedures and variables for production code\n", 0), 0u);
  }
}
