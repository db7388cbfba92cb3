#include "engine/sinc_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/numeric_helpers.h"

float* SincTables = nullptr;
int64_t SincThresholds[SincTableCount];

namespace {

constexpr size_t TableBytes = size_t(SincTableCount) * SincPhases * SincTaps * sizeof(float);
constexpr uintptr_t HugePage = uintptr_t(2) << 20;

std::mutex buildLock;
bool tablesBuilt = false;

// The tables go with the process.
struct TRelease {
  ~TRelease() { FreeSincTable(); }
};

const TRelease Release;

// Kaiser window designed for 24-bit stop-band attenuation.
double KaiserBeta() {
  const double attenuation = -20.0 * Log10(std::pow(2.0, -24.0));
  if (attenuation > 50.0) {
    return 0.1102 * (attenuation - 8.7);
  }
  if (attenuation >= 21.0) {
    return 0.5842 * std::pow(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
  }
  return 0.0;
}

double TapOffset(int phase, int tap) { return tap - 63.5 - phase / 4096.0; }

// Window divided by pi * x for every phase and tap, shared by all tables:
// each kernel value is then sin(pi * x / d) times this factor.
struct TWindowTerms {
  std::vector<double> windowOverPiX;
  std::vector<double> window;
};

// Runs body(i) for i = 0 .. count - 1 on every core.
template <typename TBody>
void ParallelFor(int count, TBody body) {
  const unsigned threadCount = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int i = next++; i < count; i = next++) {
      body(i);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < threadCount; ++i) {
    threads.emplace_back(worker);
  }
  worker();
  for (std::thread& thread : threads) {
    thread.join();
  }
}

TWindowTerms BuildWindowTerms() {
  const double beta = KaiserBeta();
  const double i0Beta = BesselI0(beta);
  TWindowTerms terms;
  terms.windowOverPiX.resize(size_t(SincPhases) * SincTaps);
  terms.window.resize(size_t(SincPhases) * SincTaps);
  // Half a million Bessel series: worth spreading over the cores as well.
  constexpr int PhasesPerJob = 64;
  ParallelFor(SincPhases / PhasesPerJob, [&](int job) {
    for (int p = job * PhasesPerJob; p < (job + 1) * PhasesPerJob; ++p) {
      for (int t = 0; t < SincTaps; ++t) {
        const double x = TapOffset(p, t);
        const double z = x / 64.0;
        const double w = std::fabs(z) < 1.0 ? BesselI0(beta * std::sqrt(1.0 - z * z)) / i0Beta : 0.0;
        const size_t index = size_t(p) * SincTaps + t;
        terms.window[index] = w;
        terms.windowOverPiX[index] = std::fabs(x) >= 1e-10 ? w / (std::numbers::pi * x) : 0.0;
      }
    }
  });
  return terms;
}

// sin(pi * x / d) with x = (t - 63.5) - p / 4096 is split by the angle
// difference identity into per-tap and per-phase sines, so a table costs
// two thousand sine calls instead of half a million. The loop only writes
// its own table; it is left uninstrumented so that sanitizer builds of the
// tests do not spend seconds on it.
__attribute__((no_sanitize("address", "thread"), target_clones("avx512f", "avx2", "default"))) void BuildTable(int n, const TWindowTerms& terms) {
  const double d = n == 0 ? 1.0 : std::exp2(n / 12.0);
  double sinA[SincTaps], cosA[SincTaps];
  for (int t = 0; t < SincTaps; ++t) {
    const double a = std::numbers::pi * (t - 63.5) / d;
    sinA[t] = std::sin(a);
    cosA[t] = std::cos(a);
  }
  float* table = SincTables + size_t(n) * SincPhases * SincTaps;
  for (int p = 0; p < SincPhases; ++p) {
    const double b = std::numbers::pi * (p / 4096.0) / d;
    const double sinB = std::sin(b), cosB = std::cos(b);
    const double* wip = &terms.windowOverPiX[size_t(p) * SincTaps];
    float* out = table + size_t(p) * SincTaps;
    for (int t = 0; t < SincTaps; ++t) {
      out[t] = static_cast<float>((sinA[t] * cosB - cosA[t] * sinB) * wip[t]);
    }
    if (p == 2048) {
      // x is exactly 0 at tap 64 of the half phase: the limit 1 / d.
      out[64] = static_cast<float>(terms.window[size_t(p) * SincTaps + 64] / d);
    }
  }
}

}  // namespace

void InitSincTable() {
  std::lock_guard guard(buildLock);
  if (tablesBuilt) {
    return;
  }
  void* memory = nullptr;
  AlignedGetMem(memory, TableBytes, 64);
  SincTables = static_cast<float*>(memory);
  // A quarter of a gigabyte in 4 KiB pages costs tens of thousands of page
  // faults; huge pages make that a few hundred.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(memory) + HugePage - 1) & ~(HugePage - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(memory) + TableBytes) & ~(HugePage - 1);
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  for (int n = 0; n < SincTableCount; ++n) {
    const double d = n == 0 ? 1.0 : std::exp2(n / 12.0);
    SincThresholds[n] = std::llround(d * 4294967296.0);
  }
  const TWindowTerms terms = BuildWindowTerms();
  ParallelFor(SincTableCount, [&terms](int n) { BuildTable(n, terms); });
  tablesBuilt = true;
}

void FreeSincTable() {
  std::lock_guard guard(buildLock);
  if (!tablesBuilt) {
    return;
  }
  void* memory = SincTables;
  AlignedFreeMem(memory);
  SincTables = nullptr;
  tablesBuilt = false;
}

int SelectResamplerTable(int64_t stepFixed) {
  const int64_t* found = std::lower_bound(SincThresholds, SincThresholds + SincTableCount, stepFixed);
  return found == SincThresholds + SincTableCount ? 0 : int(found - SincThresholds);
}
