#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the session driver on a virtual display with ALSA pointed at a sink
// that discards everything, and reads its "name: value" lines.
TEST(EndToEnd, OpenPlayForTwoSecondsAndClose) {
  const fs::path work = fs::current_path();
  const fs::path module = work / "session.s3m";
  const fs::path screenshot = work / "main_window.png";
  fs::remove(screenshot);
  const std::string make = "/usr/bin/python3 " JOVRA_SOURCE_DIR "/tests/ui/data/make_s3m.py " + module.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string command = "env QT_QPA_PLATFORM=xcb ALSA_CONFIG_PATH=" JOVRA_TEST_DATA_DIR
                              "/alsa_null.conf xvfb-run -a -s '-screen 0 1280x800x24' " PLAY_SESSION_PATH " " +
                              module.string() + " " + screenshot.string() + " " + (work / "session.ini").string() +
                              " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> chunk;
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
    output += chunk.data();
  }
  const int status = ::pclose(pipe);
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      values[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(values.count("row_after_1s"), 1u) << output;
  // The null sink takes blocks as fast as they come, so the song runs ahead
  // of the clock: what holds is that position and play time move on.
  const std::string time1 = values["time_after_1s"];
  const std::string time2 = values["time_after_2s"];
  EXPECT_EQ(time1.size(), 5u) << output;
  EXPECT_EQ(time2.size(), 5u) << output;
  EXPECT_GT(time2, time1) << output;
  EXPECT_NE(values["row_after_1s"], values["row_after_2s"]) << output;
  EXPECT_NE(values["output_position_advance"], "0 frames") << output;
  EXPECT_EQ(values["caption"], "JovraTracker 1.00 - [" + module.string() + "]");
  EXPECT_EQ(values["closed"], "yes");
  EXPECT_EQ(values["screenshot"], "saved");
  EXPECT_TRUE(fs::file_size(screenshot) > 10000);
}

}  // namespace
