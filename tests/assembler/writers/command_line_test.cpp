/*
 * Runs the built application in its --assemble mode on a good source, a bad one and a missing one,
 * and checks the exit status, the printed text and whether an object file appears next to the
 * source. The sources are written into a temporary directory that the test removes at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/assembler/writers/writer_test_support.h"

namespace {

using ::testing::HasSubstr;

struct TRun {
  int Status = -1;
  std::string Output;
};

// Runs the program without a display, so that no message box can wait.
TRun AssembleFile(const std::string& path) {
  TRun run;
  // Both display variables are unset, and the combined output and exit status are captured.
  run.Output = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(JOVRA_APP_PATH) + " --assemble " + path,
                          &run.Status);
  return run;
}

TEST(CommandLineAssemble, GoodAndBadSources) {
  const std::string directory = TemporaryPath("cli");
  std::filesystem::create_directories(directory);
  const std::string good = directory + "/good.asm", bad = directory + "/bad.asm";
  std::ofstream(good) << ".public(Start)\n.section(\".text\", 0x60000020) {\nStart: mov eax, 1\n  ret\n}\n";
  std::ofstream(bad) << "mov eax, [\n";

  TRun run = AssembleFile(good);
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_THAT(run.Output, HasSubstr("Assembling " + good));
  // The object takes the source's name with .obj and lands in the same directory.
  EXPECT_THAT(RunCommand("nm " + directory + "/good.obj"), HasSubstr("T Start"));

  run = AssembleFile(bad);
  EXPECT_EQ(run.Status, 1);
  EXPECT_THAT(run.Output, HasSubstr("bad.asm](2,0): Expression syntax error\n"));
  // A failed assembly must leave no object behind.
  EXPECT_FALSE(std::filesystem::exists(directory + "/bad.obj"));

  run = AssembleFile(directory + "/missing.asm");
  EXPECT_EQ(run.Status, 1);
  EXPECT_THAT(run.Output, HasSubstr("Cannot open file"));
  EXPECT_FALSE(std::filesystem::exists(directory + "/missing.obj"));
  std::filesystem::remove_all(directory);
}

}  // namespace
