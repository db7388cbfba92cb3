#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "assembler/assembler.h"
#include "assembler/passes.h"

namespace {

// The system refuses the mapping (here: the address-space limit is too
// low for it): the job records an error instead of crashing.
TEST(RuntimeImageDeathTest, RefusedMappingIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Room for the job, not for the 600 MB its image asks for.
        unsigned long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
          std::fclose(statm);
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (256ul << 20);
        setrlimit(RLIMIT_AS, &limit);
        TAssembler assembler;
        assembler.ParseString(".bits(64)\nret\nresb 200000000\nresb 200000000\nresb 200000000\n");
        TPassDriver driver(assembler);
        const bool ok = driver.RunPasses();
        const bool reported = assembler.ErrorText.find("could not be mapped") != std::string::npos;
        std::_Exit(!ok && reported && assembler.RuntimeEntry == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
