#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

// A file name in the temporary folder that no other test process uses: the
// suite runs in parallel, and other checkouts run it at the same time.
inline std::string UniqueTempPath(const std::string& name) {
  return ::testing::TempDir() + "jovra_" + std::to_string(getpid()) + "_" + name;
}
