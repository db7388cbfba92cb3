// Per-call overhead of calling compiled code and the time of a fixed x87
// loop (a one-pole filter over a quadratic of a running phase), for each
// guest back-end this machine can run, and how much slower emulation is.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/tri_code_object.h"
#include "engine/code_calls.h"
#include "engine/code_runtime.h"
#include "engine/guest/arena.h"
#include "engine/guest/guest_cpu.h"
#include "engine/song_record.h"

namespace {

// SampleProcProcess: mov eax, 1; ret 4.
const std::vector<uint8_t> TrivialCode = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x04, 0x00};

// InstanceProcess(buffer, frames, step): per frame phase += step,
// y = 0.99 * y + 0.01 * (phase * phase - phase), store y.
const std::vector<uint8_t> DspCode = {
    0x8B, 0x7C, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0xD9, 0x44, 0x24, 0x0C, 0xD9, 0xEE, 0xD9, 0xEE,
    0x68, 0xA4, 0x70, 0x7D, 0x3F, 0x68, 0x0A, 0xD7, 0x23, 0x3C, 0xD9, 0xC9, 0xD8, 0xC2, 0xD9, 0xC0,
    0xD8, 0xC8, 0xD8, 0xE1, 0xD8, 0x0C, 0x24, 0xD9, 0xCA, 0xD8, 0x4C, 0x24, 0x04, 0xDE, 0xC2, 0xD9,
    0xC9, 0xD9, 0x17, 0x83, 0xC7, 0x04, 0x49, 0x75, 0xE1, 0x83, 0xC4, 0x08, 0xDD, 0xD8, 0xDD, 0xD8,
    0xDD, 0xD8, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};

// Frames per DSP call; the buffer allocated in main holds exactly this many floats.
constexpr int DspFrames = 4096;
constexpr int DspCalls = 256;

// Wraps the code in a TRI code object whose entry symbol sits at offset 0, copies it into a
// malloc'd buffer stored on a new unit and loads the unit into the engine.
TJovraTrackerCodeData* LinkedUnit(TJovraTrackerInstance* engine, bool hasInstances, const std::vector<uint8_t>& code,
                                  const char* entry) {
  const auto object = WriteTRICodeObject(uint32_t(code.size()), code, {}, {{entry, 0}});
  TJovraTrackerCodeData* unit = CreateCodeData(hasInstances);
  unit->CodeObject = static_cast<uint8_t*>(std::malloc(object.size()));
  std::copy(object.begin(), object.end(), unit->CodeObject);
  unit->CodeObjectSize = int32_t(object.size());
  LoadCodeData(engine, unit);
  return unit;
}

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// One back-end's figures: the time of one trivial call and the total time of the timed DSP calls.
struct TFigures {
  double CallNanoseconds;
  double DspSeconds;
};

TFigures Measure(TJovraTrackerInstance* engine, TJovraTrackerCodeData* trivial, TJovraTrackerCodeData* dsp,
                 float* buffer) {
  TFigures figures{};
  // Calls for about half a second, after a warm-up.
  for (int i = 0; i < 1000; ++i) CallSampleProcess(engine, trivial, nullptr);
  // calls adds up the values CallSampleProcess returns, and the division below takes that sum as
  // the number of calls.
  long calls = 0;
  const auto start = std::chrono::steady_clock::now();
  auto now = start;
  // The clock is read only once per 1000 calls, so reading it barely enters the per-call figure.
  while (Seconds(now - start) < 0.5) {
    for (int i = 0; i < 1000; ++i) calls += CallSampleProcess(engine, trivial, nullptr);
    now = std::chrono::steady_clock::now();
  }
  // For example, 0.5 s over 5,000,000 counted calls gives 100 ns per call.
  figures.CallNanoseconds = Seconds(now - start) * 1e9 / double(calls);
  // One untimed call warms up the DSP path before the timed ones.
  CallInstanceProcess(engine, dsp, 0, buffer, DspFrames, 0.001f);
  const auto dspStart = std::chrono::steady_clock::now();
  // 256 calls of 4096 frames each: 1,048,576 frames per back-end, all with step 0.001.
  for (int i = 0; i < DspCalls; ++i) CallInstanceProcess(engine, dsp, 0, buffer, DspFrames, 0.001f);
  figures.DspSeconds = Seconds(std::chrono::steady_clock::now() - dspStart);
  return figures;
}

}  // namespace

int main() {
  // Both the engine record and the DSP buffer come from GuestAlloc, the engine with 64 as the
  // second argument; nullptr from either ends the run.
  auto* engine = static_cast<TJovraTrackerInstance*>(GuestAlloc(sizeof(TJovraTrackerInstance), 64));
  auto* buffer = static_cast<float*>(GuestAlloc(DspFrames * sizeof(float)));
  if (engine == nullptr || buffer == nullptr) {
    std::printf("error: no guest arena\n");
    return 1;
  }
  engine->SampleRate = 44100;
  // Only the DSP unit is created with instances, since it is driven through CallInstanceProcess
  // with instance 0.
  TJovraTrackerCodeData* trivial = LinkedUnit(engine, false, TrivialCode, "CODE$FUNCTION$SAMPLEPROCESS");
  TJovraTrackerCodeData* dsp = LinkedUnit(engine, true, DspCode, "CODE$FUNCTION$INSTANCEPROCESS");

  std::printf("native_available: %d bool\n", NativeGuestAvailable() ? 1 : 0);
  double nativeDsp = 0;
  double emulatedDsp = 0;
  // Native is measured before emulated; a back-end that SelectGuestBackEnd refuses is skipped, and
  // its figures stay 0.
  for (TGuestBackEnd backEnd : {TGuestBackEnd::Native, TGuestBackEnd::Emulated}) {
    if (!SelectGuestBackEnd(backEnd)) continue;
    const TFigures figures = Measure(engine, trivial, dsp, buffer);
    const char* name = GuestBackEndName(backEnd);
    // Frames processed by the timed DSP calls, used for the frames-per-second figure.
    const double frames = double(DspFrames) * DspCalls;
    std::printf("%s_call_overhead: %.1f ns\n", name, figures.CallNanoseconds);
    std::printf("%s_x87_loop: %.3f ms\n", name, figures.DspSeconds * 1e3);
    std::printf("%s_x87_loop_frames_per_second: %.0f frames/s\n", name, frames / figures.DspSeconds);
    (backEnd == TGuestBackEnd::Native ? nativeDsp : emulatedDsp) = figures.DspSeconds;
  }
  // Without a native guest CPU there is nothing to compare with.
  if (nativeDsp > 0 && emulatedDsp > 0) std::printf("emulated_to_native_ratio: %.1f x\n", emulatedDsp / nativeDsp);
  // Both units are unloaded while the engine record still exists; the guest memory is freed only
  // afterwards.
  UnloadCodeData(engine, trivial);
  UnloadCodeData(engine, dsp);
  GuestFree(buffer);
  GuestFree(engine);
  return 0;
}
