/*
 * Loads a WAV file into an instrument as interleaved stereo float frames, and writes an
 * instrument's sample back out as a 32-bit float WAV with smpl, list and xtra chunks. TWAVWriter
 * wraps the stream and records whether any write fell short. Saving writes a RIFF size of 0 first
 * and seeks back to patch it once the file length is known. Loading and emptying both reset the
 * instrument and rebuild its mixer copies with PrepareModuleSample.
 */
#include "engine/wav_sample.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/zelk_stream.h"
#include "engine/guest/arena.h"
#include "engine/module_code_links.h"
#include "engine/wav_sample_reader.h"
#include "engine/wav_sample_version.h"

namespace {

// The trailing space separates the name from the version in the ISFT text.
constexpr char SoftwareName[] = "JovraTracker ";

class TWAVWriter {
 public:
  explicit TWAVWriter(TZelkStream& stream) : stream(stream) {}
  void Bytes(const void* data, size_t count) {
    // A short write clears ok for good; later writes are still attempted.
    if (count > 0 && stream.Write(data, int64_t(count)) != int64_t(count)) ok = false;
  }
  void Id(const char* id) { Bytes(id, 4); }
  void U16(uint16_t v) { Bytes(&v, 2); }
  void U32(uint32_t v) { Bytes(&v, 4); }
  // RIFF keeps chunks at even offsets: an odd chunk is followed by a zero.
  void Pad(size_t count) {
    // Writes the terminating zero byte of the empty string literal.
    if (count & 1) Bytes("", 1);
  }
  bool ok = true;

 private:
  TZelkStream& stream;
};

}  // namespace

// Numbers outside 1..99 are ignored. The instrument becomes an empty 8363 Hz sample with volume
// 64, backed by a two-float allocation even though Length is 0.
void MakeEmptySampleInstrument(PJovraTrackerInstance engine, int32_t instrument) {
  TJovraTrackerInstrument* target = InstrumentByNumber(engine, uint32_t(instrument));
  if (!target) return;
  ReleaseInstrumentCode(engine, *target);
  TJovraTrackerInstrumentHeader& h = target->Header;
  h.InstrumentType = JovraInstrumentSample;
  h.SampleFormat = 0;
  h.SampleFlags = 0;
  h.C4Speed = 8363;
  h.Length = 0;
  h.LoopStart = 0;
  h.LoopEnd = 0;
  h.Volume = 64;
  h.CrossfadeType = 0;
  h.CrossfadeStart = 0;
  ReleaseInstrumentSample(engine, *target);
  target->SampleData = static_cast<float*>(GuestAlloc(2 * sizeof(float)));
  PrepareModuleSample(engine, *target);
  engine->Modified = true;
}

bool LoadWAVSample(PJovraTrackerInstance engine, int32_t instrument, TZelkStream& stream) {
  TJovraTrackerInstrument* target = InstrumentByNumber(engine, uint32_t(instrument));
  if (!target) return false;
  int64_t size = stream.GetSize();
  if (size < 0 || stream.Seek(0) != 0) return false;
  // The whole stream is read from offset 0; a short read fails the load.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && stream.Read(bytes.data(), size) != size) return false;
  TWAVSampleData sample;
  std::string error;
  if (!ReadWAVSampleData(bytes.data(), bytes.size(), sample, error)) return false;
  bytes = std::vector<uint8_t>();

  float* frames = nullptr;
  if (sample.Frames > 0) {
    frames = static_cast<float*>(GuestAlloc(size_t(sample.Frames) * 2 * sizeof(float)));
    if (!frames) return false;
    for (int32_t i = 0; i < sample.Frames; i++) {
      // Left takes channel 0 and right the last channel, so mono gives equal sides and six
      // channels give Values[6i] and Values[6i + 5].
      frames[i * 2] = sample.Values[size_t(i) * size_t(sample.Channels)];
      frames[i * 2 + 1] = sample.Values[size_t(i) * size_t(sample.Channels) + size_t(sample.Channels - 1)];
    }
  }
  // The instrument is reset only after parsing and allocation succeed, so a failed load leaves it
  // unchanged.
  MakeEmptySampleInstrument(engine, instrument);
  TJovraTrackerInstrumentHeader& h = target->Header;
  h.SampleFlags = JovraSample16Bit | (sample.Channels == 2 ? JovraSampleStereo : 0) |
                  (sample.Looped ? JovraSampleLoop : 0);
  h.C4Speed = sample.SampleRate;
  h.Length = sample.Frames;
  h.LoopStart = sample.LoopStart;
  h.LoopEnd = sample.LoopEnd;
  h.Volume = 64;
  if (frames) {
    // Frees the two-float allocation made by MakeEmptySampleInstrument; with zero frames it stays.
    ReleaseInstrumentSample(engine, *target);
    target->SampleData = frames;
  }
  PrepareModuleSample(engine, *target);
  engine->Modified = true;
  return true;
}

bool SaveWAVSample(PJovraTrackerInstance engine, int32_t instrument, TZelkStream& stream) {
  const TJovraTrackerInstrument* source = InstrumentByNumber(engine, uint32_t(instrument));
  if (!source) return false;
  const TJovraTrackerInstrumentHeader& h = source->Header;
  const uint16_t channels = h.SampleFlags & JovraSampleStereo ? 2 : 1;
  const bool looped = h.SampleFlags & JovraSampleLoop;
  const uint32_t frames = source->SampleData && h.Length > 0 ? uint32_t(h.Length) : 0;
  // Limits data bytes so the RIFF size still fits in 32 bits.
  if (uint64_t(frames) * channels * 4 > 0xFFFFFF00u) return false;  // beyond what a RIFF size can state

  if (stream.Seek(0) != 0) return false;
  TWAVWriter w(stream);
  w.Id("RIFF");
  w.U32(0);
  w.Id("WAVE");
  w.Id("fmt ");
  w.U32(16);
  // Format 3 is IEEE float; the byte rate is rate × channels × 4.
  w.U16(3);
  w.U16(channels);
  w.U32(h.C4Speed);
  w.U32(h.C4Speed * channels * 4);
  w.U16(uint16_t(channels * 4));
  w.U16(32);

  w.Id("data");
  w.U32(frames * channels * 4);
  std::vector<float> values;
  values.reserve(size_t(frames) * channels);
  for (uint32_t i = 0; i < frames; i++) {
    const float* f = source->SampleData + size_t(i) * 2;
    if (channels == 2) {
      values.push_back(f[0]);
      values.push_back(f[1]);
    } else {
      // Samples are stored as stereo, so mono output averages the two sides.
      values.push_back((f[0] + f[1]) * 0.5f);
    }
  }
  w.Bytes(values.data(), values.size() * sizeof(float));

  w.Id("smpl");
  w.U32(looped ? 60 : 36);
  w.U32(0);
  w.U32(0);
  // Sample period in nanoseconds: 44,100 Hz gives 22,675, also used for rates of 256 or below.
  w.U32(h.C4Speed > 256 ? 1000000000u / h.C4Speed : 22675u);
  w.U32(60);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U32(looped ? 1 : 0);
  w.U32(0);
  if (looped) {
    w.U32(0);
    w.U32(0);
    w.U32(uint32_t(h.LoopStart));
    w.U32(uint32_t(h.LoopEnd));
    w.U32(0);
    w.U32(0);
  }

  const std::string text = std::string(SoftwareName) + ProgramVersionText;
  const uint32_t textSize = uint32_t(text.size());
  const uint32_t paddedText = textSize + (textSize & 1);
  w.Id("list");
  // INFO, ISFT and its size take 12 bytes plus the padded text: 19 characters give 20 + 12 = 32.
  w.U32(textSize > 0 ? paddedText + 12 : 4);
  w.Id("INFO");
  if (textSize > 0) {
    w.Id("ISFT");
    w.U32(textSize);
    w.Bytes(text.data(), textSize);
    w.Pad(textSize);
  }

  w.Id("xtra");
  w.U32(16);
  // 16 bytes of payload: a flag word of 2 when looped, three 16-bit fields and six zero bytes.
  w.U32(looped ? 2 : 0);
  w.U16(128);
  w.U16(255);
  w.U16(255);
  w.Bytes("\0\0\0\0\0\0", 6);

  int64_t end = stream.GetPosition();
  if (stream.Seek(0) != 0) return false;
  w.Id("RIFF");
  // The RIFF size excludes its own id and size field; the stream is then left at the end.
  w.U32(uint32_t(end - 8));
  w.Id("WAVE");
  stream.Seek(end);
  return w.ok;
}
