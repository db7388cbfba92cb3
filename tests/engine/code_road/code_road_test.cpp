// The whole road on each guest back-end: Ostir source to code object, linked
// by the engine, entry points called, and the default sources making sound.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/tri_code_object.h"

#include "engine/code_calls.h"
#include "engine/engine_lifecycle.h"
#include "engine/guest/arena.h"
#include "engine/render_loop.h"
#include "tests/compiler/codegen/expression_trees.h"
#include "tests/compiler/run_python.h"
#include "tests/engine/code_road/nasm_elf_object.h"
#include "tests/engine/code_road/ostir_object.h"
#include "tests/engine/guest/guest_test_fixture.h"

namespace {

// C-5 lies three semitones above A-4, so 440 · 2^(3/12) ≈ 523.25 Hz; every test here plays note 60
// with this pitch and measures against it.
constexpr double kC5 = 523.2511306011972;  // A-4 = 440 Hz, equal temperament

// The fundamental of a mono signal, from the peak of a windowed spectrum
// refined by a parabola through the log magnitudes around it.
double MeasuredFrequency(const std::vector<float>& samples, double rate) {
  // The samples reach numpy through a temporary file of raw native float32 values. If the file
  // cannot be created the result is 0, so Cents gives -inf and any tuning check fails.
  char path[] = "/tmp/jovra_code_road_raw_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  // Only the unique name is needed here, because the ofstream below reopens the file by that path.
  close(fd);
  {
    // The inner scope closes the stream, and so flushes every sample, before Python reads the
    // file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  }
  // Subtracting the mean keeps bin 0 from dominating, and the argmax skips bin 0 anyway. p is the
  // vertex offset of a parabola through the log magnitudes of the peak bin and its two neighbours.
  // For 32768 frames at 44100 Hz a bin is about 1.35 Hz wide, so C-5 falls near bin 388.8: k = 389
  // and p ≈ -0.2.
  std::ostringstream script;
  script << "import numpy as np\n"
         << "x = np.fromfile('" << path << "', dtype=np.float32).astype(np.float64)\n"
         << "x = x - x.mean()\n"
         << "spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))\n"
         << "k = int(np.argmax(spectrum[1:])) + 1\n"
         << "a, b, c = np.log(spectrum[k - 1:k + 2])\n"
         << "p = 0.5 * (a - c) / (a - 2 * b + c)\n"
         << "print(repr((k + p) * " << rate << " / len(x)))\n";
  // The script prints the frequency as a Python repr. Output that is not a number parses as 0.
  const std::string output = RunPython(script.str());
  // The file is removed before parsing, so it goes away whatever Python printed.
  std::remove(path);
  return std::atof(output.c_str());
}

// This is the signed pitch difference in hundredths of a semitone. Near C-5, 523.40 Hz against
// 523.25 Hz gives about 0.5 cents, the bound the tuning checks use.
double Cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

// What a unit of each default source puts out for a fixed series of calls,
// as the bits of every value, so that two objects of one source compare
// exactly.
using TTrace = std::vector<uint32_t>;

// The values are copied as bit patterns, not compared as floats. Two traces are then equal only if
// every NaN payload and signed zero matches too, which float == would not demand.
void Append(TTrace& trace, const float* values, size_t count) {
  const size_t at = trace.size();
  trace.resize(at + count);
  std::memcpy(trace.data() + at, values, count * sizeof(float));
}

// The trace holds the note-on result, then twelve 4096-frame blocks, each stored as the process
// result followed by the interleaved stereo samples. The note-off comes before the fifth block, so
// the release and the moment the voice ends are both part of the comparison.
TTrace InstrumentTrace(TJovraTrackerInstance* engine, TJovraTrackerCodeData* unit) {
  TTrace trace;
  const int frames = 4096;
  // The guest code writes into this buffer, so it is taken from the guest arena. It holds two
  // floats per frame.
  float* buffer = static_cast<float*>(GuestAlloc(sizeof(float) * 2 * frames, 16));
  // The phase step is in cycles per frame: 523.25 / 44100 ≈ 0.011865.
  const float phaseStep = static_cast<float>(kC5 / 44100.0);
  trace.push_back(CallInstanceNoteOn(engine, unit, 0, 60, 64));
  for (int block = 0; block < 12; ++block) {
    if (block == 4) trace.push_back(CallInstanceNoteOff(engine, unit, 0));
    // Process returns 2 while the voice sounds and 0 once it has ended (see
    // DefaultInstrumentPlaysItsNote). Keeping that value makes the end of the voice part of the
    // trace.
    trace.push_back(uint32_t(CallInstanceProcess(engine, unit, 0, buffer, frames, phaseStep)));
    Append(trace, buffer, 2 * frames);
  }
  GuestFree(buffer);
  return trace;
}

// Process called with a null buffer reports the frame count; a second call renders into the
// buffer. When the count is zero or negative, the trace is only that one value.
TTrace SynthSampleTrace(TJovraTrackerInstance* engine, TJovraTrackerCodeData* unit) {
  const int32_t frames = CallSampleProcess(engine, unit, nullptr);
  TTrace trace{uint32_t(frames)};
  if (frames <= 0) return trace;
  float* buffer = static_cast<float*>(GuestAlloc(sizeof(float) * 2 * size_t(frames), 16));
  trace.push_back(uint32_t(CallSampleProcess(engine, unit, buffer)));
  Append(trace, buffer, 2 * size_t(frames));
  GuestFree(buffer);
  return trace;
}

// out holds three stereo blocks of 256 frames. The first is the mix target, and table entries 0
// and 17 point at the second and third blocks. All other entries are 0, and DefaultGlobalCodeMixes
// shows that such entries add nothing. Only the first block, the result, goes into the trace.
TTrace GlobalTrace(TJovraTrackerInstance* engine, TJovraTrackerCodeData* unit) {
  const int frames = 256;
  float* out = static_cast<float*>(GuestAlloc(sizeof(float) * 2 * frames * 3, 16));
  uint32_t* table = static_cast<uint32_t*>(GuestAlloc(sizeof(uint32_t) * 32, 16));
  // sin(0.01·i²) gives deterministic values that do not repeat in a pattern. The largest i·i,
  // 1535², fits easily in an int.
  for (int i = 0; i < 2 * frames * 3; ++i) out[i] = std::sin(0.01f * float(i * i));
  for (int c = 0; c < 32; ++c) table[c] = 0;
  table[0] = GuestAddress(out + 2 * frames);
  table[17] = GuestAddress(out + 4 * frames);
  TTrace trace{CallGlobalProcess(engine, unit, out, GuestAddress(table), frames)};
  Append(trace, out, 2 * frames);
  GuestFree(table);
  GuestFree(out);
  return trace;
}

// The names an object binds and the kinds of its fix-ups; positions differ
// between assemblers, which pad alignment gaps differently.
struct TObjectOutline {
  // The set of public symbol names. Names bound twice collapse into one entry.
  std::set<std::string> Symbols;
  // Each entry is an external's name plus " rel" or " abs". A multiset keeps a count per name and
  // kind, so an extra call to one external shows up as a difference.
  std::multiset<std::string> Externals;
  // Only the number of internal relocations is kept, because their positions differ between
  // assemblers.
  size_t Relocations = 0;
  bool operator==(const TObjectOutline&) const = default;
};

// Parses the TRI object and reduces it to names and fix-up kinds. Fix-up tags other than
// tfEXTERNAL and tfRELOCATION are ignored.
TObjectOutline Outline(const std::vector<uint8_t>& bytes) {
  TObjectOutline outline;
  const TTRICodeObject object = ParseTRICodeObject(bytes.data(), bytes.size());
  for (const TTRISymbol& symbol : object.Symbols) outline.Symbols.insert(std::string(symbol.Name));
  for (const TTRIFixUp& fixUp : object.FixUps) {
    if (fixUp.Tag == tfEXTERNAL) outline.Externals.insert(std::string(fixUp.Name) + (fixUp.Relative ? " rel" : " abs"));
    if (fixUp.Tag == tfRELOCATION) ++outline.Relocations;
  }
  return outline;
}

// Each test runs once per guest back-end (see the instantiation at the end). Compiled records a
// failure and returns nullptr when the source does not compile or the linked unit has no
// TRIInstance, so callers need only check for null.
class CodeRoad : public GuestBackEndTest {
 protected:
  TJovraTrackerCodeData* Compiled(const std::string& source, bool hasInstances) {
    std::string error;
    const std::vector<uint8_t> object = OstirObject(source, error);
    EXPECT_FALSE(object.empty()) << error;
    if (object.empty()) return nullptr;
    TJovraTrackerCodeData* unit = Unit(hasInstances, object);
    EXPECT_NE(unit->TRIInstance, nullptr);
    return unit->TRIInstance ? unit : nullptr;
  }
};

TEST_P(CodeRoad, DefaultInstrumentPlaysItsNote) {
  TJovraTrackerCodeData* unit = Compiled(DefaultSynthCode, true);
  ASSERT_NE(unit, nullptr);
  // 2^15 = 32768 frames, about 0.74 s at 44100 Hz, gives the 1.35 Hz bins that the frequency
  // measurement refines.
  const int frames = 1 << 15;
  float* buffer = static_cast<float*>(GuestAlloc(sizeof(float) * 2 * frames, 16));
  ASSERT_NE(buffer, nullptr);
  ASSERT_TRUE(CallInstanceNoteOn(Engine, unit, 0, 60, 64));
  const float phaseStep = static_cast<float>(kC5 / 44100.0);
  ASSERT_EQ(CallInstanceProcess(Engine, unit, 0, buffer, frames, phaseStep), 2);
  std::vector<float> left(frames);
  double peak = 0;
  for (int i = 0; i < frames; ++i) {
    left[i] = buffer[2 * i];
    // The default instrument writes the same value to both channels, so only the left channel is
    // analysed.
    EXPECT_EQ(buffer[2 * i], buffer[2 * i + 1]);
    peak = std::max(peak, double(std::fabs(left[i])));
  }
  EXPECT_NEAR(peak, 0.5, 0.01);
  EXPECT_LT(std::fabs(Cents(MeasuredFrequency(left, 44100), kC5)), 0.5);
  // Released, the voice fades and ends.
  ASSERT_TRUE(CallInstanceNoteOff(Engine, unit, 0));
  // state starts at 1 so the loop runs at least once. The loop allows up to 40 blocks of 2048
  // frames, about 1.86 s, for the release to end.
  int32_t state = 1;
  for (int block = 0; block < 40 && state != 0; ++block) state = CallInstanceProcess(Engine, unit, 0, buffer, 2048, phaseStep);
  EXPECT_EQ(state, 0);
  GuestFree(buffer);
}

TEST_P(CodeRoad, DefaultSynthSampleRendersItsFrames) {
  TJovraTrackerCodeData* unit = Compiled(DefaultSynthSampleCode, false);
  ASSERT_NE(unit, nullptr);
  // A null buffer asks only for the frame count. The rendering call must then return the same
  // count.
  const int32_t frames = CallSampleProcess(Engine, unit, nullptr);
  ASSERT_GT(frames, 0);
  float* buffer = static_cast<float*>(GuestAlloc(sizeof(float) * 2 * size_t(frames), 16));
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(CallSampleProcess(Engine, unit, buffer), frames);
  double energy = 0;
  for (int32_t i = 0; i < 2 * frames; ++i) {
    ASSERT_TRUE(std::isfinite(buffer[i]));
    energy += double(buffer[i]) * buffer[i];
  }
  EXPECT_GT(energy, 0);
  GuestFree(buffer);
}

// Three stereo blocks of 64 frames. out starts at 0.25, the block at table[3] holds i and the
// block at table[31] holds -0.5·i, so the mix must give 0.25 + 0.5·i; for example, i = 10 gives
// 5.25. Every partial sum is exact in float, so EXPECT_EQ holds in any order of additions.
TEST_P(CodeRoad, DefaultGlobalCodeMixes) {
  TJovraTrackerCodeData* unit = Compiled(DefaultGlobalCode, false);
  ASSERT_NE(unit, nullptr);
  const int frames = 64;
  float* out = static_cast<float*>(GuestAlloc(sizeof(float) * 2 * frames * 3, 16));
  uint32_t* table = static_cast<uint32_t*>(GuestAlloc(sizeof(uint32_t) * 32, 16));
  ASSERT_NE(out, nullptr);
  ASSERT_NE(table, nullptr);
  float* first = out + 2 * frames;
  float* second = out + 4 * frames;
  for (int i = 0; i < 2 * frames; ++i) {
    out[i] = 0.25f;
    first[i] = float(i);
    second[i] = -0.5f * float(i);
  }
  for (int c = 0; c < 32; ++c) table[c] = 0;
  table[3] = GuestAddress(first);
  table[31] = GuestAddress(second);
  ASSERT_TRUE(CallGlobalProcess(Engine, unit, out, GuestAddress(table), frames));
  for (int i = 0; i < 2 * frames; ++i) EXPECT_EQ(out[i], 0.25f + 0.5f * float(i)) << i;
  GuestFree(table);
  GuestFree(out);
}

// 60 / 3 completes normally. A zero divisor must end the call with false instead of taking down
// the test process.
TEST_P(CodeRoad, DivisionByZeroEndsTheCallAsAFault) {
  TJovraTrackerCodeData* unit = Compiled(
      "instance D as integer\n"
      "procedure InstanceNoteOn(Note as integer, Velocity as integer)\ncode\nD = Note / Velocity\nend\n",
      true);
  ASSERT_NE(unit, nullptr);
  EXPECT_TRUE(CallInstanceNoteOn(Engine, unit, 0, 60, 3));
  EXPECT_FALSE(CallInstanceNoteOn(Engine, unit, 0, 60, 0));
}

// Our assembler's object and the one nasm makes of the same compiler output
// bind the same names and behave alike to the last bit.
TEST_P(CodeRoad, DefaultSourcesRunLikeNasmsObjects) {
  // Each case pairs a default source with the trace function that drives its entry points.
  const struct {
    const char* Name;
    const char* Source;
    bool HasInstances;
    TTrace (*Trace)(TJovraTrackerInstance*, TJovraTrackerCodeData*);
  } cases[] = {
      {"instrument", DefaultSynthCode, true, InstrumentTrace},
      {"synth sample", DefaultSynthSampleCode, false, SynthSampleTrace},
      {"global code", DefaultGlobalCode, false, GlobalTrace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string error;
    const std::vector<uint8_t> ours = OstirObject(c.Source, error);
    ASSERT_FALSE(ours.empty()) << error;
    const std::vector<uint8_t> nasms = NasmElfObject(c.Source, error);
    ASSERT_FALSE(nasms.empty()) << error;
    // The two objects must bind the same names and the same kinds of fix-up before their behaviour
    // is compared.
    EXPECT_TRUE(Outline(ours) == Outline(nasms));
    TJovraTrackerCodeData* ourUnit = Unit(c.HasInstances, ours);
    TJovraTrackerCodeData* nasmUnit = Unit(c.HasInstances, nasms);
    ASSERT_NE(ourUnit->TRIInstance, nullptr);
    ASSERT_NE(nasmUnit->TRIInstance, nullptr);
    // The nasm object's trace is the reference. More than two entries rules out a synth sample
    // trace that stopped at a zero or negative frame count, which has only one entry.
    const TTrace expected = c.Trace(Engine, nasmUnit);
    EXPECT_GT(expected.size(), 2u);
    EXPECT_EQ(c.Trace(Engine, ourUnit), expected);
  }
}

// Every kind of code the generator writes, run on boundary arguments: our
// object leaves the instance variables exactly as nasm's does.
TEST_P(CodeRoad, CodeFormsRunLikeNasmsObjects) {
  // The file is read from the test data folder. If it is missing, the source is empty and the
  // object checks below fail.
  std::ifstream file(std::string(JOVRA_TEST_DATA_DIR) + "/code_forms.ostir");
  std::stringstream source;
  source << file.rdbuf();
  std::string error;
  const std::vector<uint8_t> ours = OstirObject(source.str(), error);
  ASSERT_FALSE(ours.empty()) << error;
  const std::vector<uint8_t> nasms = NasmElfObject(source.str(), error);
  ASSERT_FALSE(nasms.empty()) << error;
  EXPECT_TRUE(Outline(ours) == Outline(nasms));
  TJovraTrackerCodeData* ourUnit = Unit(true, ours);
  TJovraTrackerCodeData* nasmUnit = Unit(true, nasms);
  ASSERT_NE(ourUnit->TRIInstance, nullptr);
  ASSERT_NE(nasmUnit->TRIInstance, nullptr);
  // Equal sizes are needed before the memcmp, which reads InstanceDataSize bytes from both slots.
  ASSERT_EQ(ourUnit->InstanceDataSize, nasmUnit->InstanceDataSize);
  ASSERT_GT(ourUnit->InstanceDataSize, 300);
  // The pairs are passed as uint32_t, as the call takes them, so negative values arrive as their
  // two's-complement bits. Every pair must return true, including those with a zero second value.
  const int32_t arguments[][2] = {{60, 64},  {0, 1},  {127, 127}, {-1, 3},  {INT32_MAX, INT32_MIN}, {INT32_MIN, -1},
                                  {-7, 2},   {0, 0},  {-1294967296, 5}, {5, 33}};
  // The instance variables are compared after each call, so a mismatch is reported with the pair
  // that caused it.
  for (const auto& a : arguments) {
    EXPECT_TRUE(CallInstanceNoteOn(Engine, ourUnit, 0, uint32_t(a[0]), uint32_t(a[1]))) << a[0] << ", " << a[1];
    EXPECT_TRUE(CallInstanceNoteOn(Engine, nasmUnit, 0, uint32_t(a[0]), uint32_t(a[1])));
    // Past the slot's stub data: the instance variables.
    EXPECT_EQ(std::memcmp(SlotOf(ourUnit, 0) + 8, SlotOf(nasmUnit, 0) + 8, size_t(ourUnit->InstanceDataSize)), 0)
        << a[0] << ", " << a[1];
  }
}

// Random expression trees through the whole road on each back-end, against
// Python: the values go into local variables at the start of the note-on
// entry, the results into the instance variables.
TEST_P(CodeRoad, RandomExpressionsAgreeWithPython) {
  // Integer and float rounds for seeds 11 to 16 give twelve compiled units in all.
  for (bool floats : {false, true}) {
    for (uint32_t seed = 11; seed <= 16; ++seed) {
      const TExpressionRound round = MakeExpressionRound(seed, floats, false);
      std::string source = std::string("instance R as array[40] of ") + (floats ? "double" : "integer") +
                           "\nprocedure InstanceNoteOn(Note as integer, Velocity as integer)\n"
                           "variable A B C as integer\n         X Y as double\ncode\n";
      // 'A' + k names the locals A, B and C in turn.
      for (int k = 0; k < 3; ++k) source += std::string(1, char('A' + k)) + " = " + OstirIntLiteral(round.Ints[size_t(k)]) + "\n";
      source += "X = " + OstirFloatLiteral(round.Doubles[0]) + "\nY = " + OstirFloatLiteral(round.Doubles[1]) + "\n";
      source += ResultAssignments(round) + "end\n";
      TJovraTrackerCodeData* unit = Compiled(source, true);
      ASSERT_NE(unit, nullptr) << source;
      // The instance data must be exactly the result array. This keeps the bytes read at slot
      // offset 8 lined up with ResultBytes.
      ASSERT_EQ(size_t(unit->InstanceDataSize), ResultBytes(round));
      ASSERT_TRUE(CallInstanceNoteOn(Engine, unit, 0, 60, 64)) << source;
      const uint8_t* instance = SlotOf(unit, 0) + 8;
      ExpectResults(round, std::vector<uint8_t>(instance, instance + ResultBytes(round)));
    }
  }
}

// Through the engine: a song whose instrument 1 is the default instrument
// plays C-5 on channel 1, in tune.
TEST_P(CodeRoad, SongPlaysTheDefaultInstrumentInTune) {
  std::string error;
  const std::vector<uint8_t> object = OstirObject(DefaultSynthCode, error);
  ASSERT_FALSE(object.empty()) << error;
  // The instrument is set up by hand, not through the fixture, so this test drives the engine's
  // own load and render path. Cleanup runs in reverse order: unload the code data, destroy the
  // engine, free the instance.
  PJovraTrackerInstance song = AllocateJovraTrackerInstance();
  EngineCreate(song, 44100);
  TJovraTrackerInstrument& instrument = song->Instruments[1];
  instrument.Header.InstrumentType = JovraInstrumentCode;
  instrument.Header.Volume = 64;
  instrument.CodeData = CreateCodeData(true);
  SetObject(instrument.CodeData, object);
  ASSERT_TRUE(LoadCodeData(song, instrument.CodeData));
  song->Header.OrderCount = 1;
  song->Orders[0] = 0;
  song->Patterns[0][0][0].Note = 60;
  song->Patterns[0][0][0].Instrument = 1;
  // The cell at row 0, channel index 0 plays note 60 with instrument 1 from the only order.
  ResetPlayer(song);
  song->Playing = true;
  const int frames = 44100 * 2;
  std::vector<float> buffer(2 * size_t(frames));
  // 88200 frames are rendered in 2048-frame calls, so after 43 full blocks the last call renders
  // the remaining 136 frames.
  for (int done = 0; done < frames; done += 2048)
    RenderAudio(song, buffer.data() + 2 * size_t(done), std::min(2048, frames - done));
  std::vector<float> left;
  double peak = 0;
  // The first quarter, 22050 frames or 0.5 s, is skipped so the note's onset stays out of the
  // spectrum. 66150 samples are analysed.
  for (int i = frames / 4; i < frames; ++i) {
    left.push_back(buffer[2 * size_t(i)]);
    peak = std::max(peak, double(std::fabs(left.back())));
  }
  // The bound is well below the direct call's peak of 0.5, because the song path applies its own
  // gains.
  EXPECT_GT(peak, 0.05);
  const double measured = MeasuredFrequency(left, 44100);
  EXPECT_LT(std::fabs(Cents(measured, kC5)), 0.5) << measured << " Hz";
  UnloadCodeData(song, instrument.CodeData);
  EngineDestroy(song);
  FreeJovraTrackerInstance(song);
}

// The language examples (the compiler tests' fixtures) compile, assemble
// and link, and our objects bind what nasm's bind.
TEST_P(CodeRoad, EveryExampleLinks) {
  const std::filesystem::path folder = std::filesystem::path(JOVRA_SOURCE_DIR) / "tests/compiler/data/examples";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Only .ostir files count. Each must compile, link with a TRIInstance and match nasm's
    // outline.
    if (entry.path().extension() != ".ostir") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    const std::vector<uint8_t> object = OstirObject(text.str(), error);
    ASSERT_FALSE(object.empty()) << entry.path() << ": " << error;
    EXPECT_NE(Unit(true, object)->TRIInstance, nullptr) << entry.path();
    const std::vector<uint8_t> nasms = NasmElfObject(text.str(), error);
    ASSERT_FALSE(nasms.empty()) << entry.path() << ": " << error;
    EXPECT_TRUE(Outline(object) == Outline(nasms)) << entry.path();
    ++count;
  }
  // A folder that is empty or not found would otherwise pass without testing anything.
  EXPECT_GE(count, 4);
}

// Every TEST_P above runs once for each guest back-end.
INSTANTIATE_FOR_BOTH_BACK_ENDS(CodeRoad);

}  // namespace
