#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The checked-in tables are exactly what the generator makes of the
// checked-in database: nobody edited them by hand, and the generator was run
// after its last change.
TEST(InstructionTableGenerator, ReproducesCheckedInTables) {
  const std::filesystem::path source = JOVRA_SOURCE_DIR;
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() / ("jovra_tables_" + std::to_string(::getpid()));
  std::filesystem::create_directories(output);
  const std::string command = "/usr/bin/python3 '" + (source / "tools/gen_instruction_tables.py").string() +
                              "' '" + output.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"instruction_table_data.cpp", "instruction_table_names.h"}) {
    const std::string generated = ReadFile(output / name);
    EXPECT_FALSE(generated.empty()) << name;
    EXPECT_TRUE(generated == ReadFile(source / "assembler" / name)) << name << " differs from a fresh run";
  }
  std::filesystem::remove_all(output);
}

}  // namespace
