#include "engine/wrs_decoder.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/sample_codecs.h"

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double TwoPi = 2.0 * std::numbers::pi;

// Limits that no analysis produces but that keep a hostile header from
// turning a few bytes into hours of work: the window length, the time
// stretch and the number of resynthesis steps the whole stream may ask for.
constexpr uint32_t MaxFFTSize = 1u << 20;
constexpr double MaxTimeScale = 64.0;
constexpr double MaxWork = double(1u << 30);

struct TWRSFrame {
  double Amplitude;
  double Frequency;
  double Phase;
};

class TWRSReader {
 public:
  TWRSReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  uint8_t Byte() { return position < size ? data[position++] : (position++, 0); }

  uint32_t UInt32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) value |= uint32_t(Byte()) << (8 * i);
    return value;
  }

  float Single() {
    uint32_t bits = UInt32();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }

  // A plane is a run of bytes each holding the difference from the previous
  // one; the caller keeps the running byte across the run.
  uint8_t PlaneByte(uint8_t& running) { return running = uint8_t(running + Byte()); }

 private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

float SingleFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

double Level(double amplitude) { return amplitude < 0.00001 ? 0.0 : 20.0 * std::log10(amplitude * 100000.0); }

double WrapPhase(double phase) {
  // Far outside the range (a long hop at birth) reduce in one step; close to
  // it subtract whole turns one at a time as the phase accumulator does.
  if (std::fabs(phase) > 1024.0 * TwoPi) phase -= std::floor((phase + Pi) / TwoPi) * TwoPi;
  while (phase >= Pi) phase -= TwoPi;
  while (phase < -Pi) phase += TwoPi;
  return phase;
}

}  // namespace

bool DecodeWRSSample(const uint8_t* stream, size_t streamSize, void* output, size_t stride, int32_t length) {
  TWRSReader reader(stream, streamSize);
  TJovraTrackerRandomGenerator generator;
  RandomSeed(generator, 0);

  uint32_t rate = reader.UInt32();
  uint32_t inputLength = reader.UInt32();
  uint32_t fftSize = reader.UInt32();
  uint32_t parts = reader.UInt32();
  double pitchScale = reader.Single();
  double timeScale = reader.Single();
  uint32_t trackCount = reader.UInt32();
  double maxAmplitude = reader.Single();
  uint8_t flags = reader.Byte();

  if (rate == 0 || fftSize == 0 || fftSize > MaxFFTSize || parts == 0 || parts > fftSize) return false;
  if (!std::isfinite(pitchScale) || !std::isfinite(maxAmplitude)) return false;
  if (!std::isfinite(timeScale) || timeScale <= 0.0 || timeScale > MaxTimeScale) return false;
  // Every track needs four length bytes: a count beyond the stream is a lie.
  if (trackCount > streamSize) return false;

  std::vector<uint32_t> trackLengths(trackCount, 0);
  for (int plane = 0; plane < 4; plane++) {
    uint8_t running = 0;
    for (uint32_t& trackLength : trackLengths) trackLength |= uint32_t(reader.PlaneByte(running)) << (8 * plane);
  }
  // Every frame needs at least three stream bytes (two of frequency, one of
  // amplitude), so a genuine stream, whole or cut short, never promises more
  // frames than it has bytes.
  uint64_t totalFrames = 0;
  for (uint32_t trackLength : trackLengths) totalFrames += trackLength;
  if (totalFrames > streamSize) return false;

  uint32_t hop = fftSize / parts;
  double hopScaled = hop * timeScale;
  double work = double(totalFrames) * (std::trunc(hopScaled) + 1.0);
  double outLengthExact = std::nearbyint(double(inputLength) * timeScale);
  int64_t outLength = int64_t(outLengthExact);
  int64_t kept = std::max<int64_t>(0, std::min<int64_t>(outLength, length));
  // Steps past the kept output are skipped, so the real cost is lower; this
  // only refuses streams that could never come out of an analysis.
  if (work > MaxWork + double(trackCount) * double(kept)) return false;

  std::vector<std::vector<TWRSFrame>> tracks(trackCount);
  for (uint32_t t = 0; t < trackCount; t++) tracks[t].assign(trackLengths[t], TWRSFrame{0.0, 0.0, 0.0});

  const bool phasesStored = flags & 1;
  const bool wideAmplitudes = flags & 2;
  {
    uint8_t running = 0;
    for (auto& track : tracks)
      for (auto& frame : track) frame.Frequency = reader.PlaneByte(running);
    running = 0;
    for (auto& track : tracks)
      for (auto& frame : track) {
        uint32_t value = uint32_t(frame.Frequency) | uint32_t(reader.PlaneByte(running)) << 8;
        frame.Frequency = value / 65535.0 * rate;
      }
  }
  if (wideAmplitudes) {
    uint8_t running = 0;
    for (auto& track : tracks)
      for (auto& frame : track) frame.Amplitude = reader.PlaneByte(running);
    running = 0;
    for (auto& track : tracks)
      for (auto& frame : track) {
        uint32_t value = uint32_t(frame.Amplitude) | uint32_t(reader.PlaneByte(running)) << 8;
        frame.Amplitude = value / 65535.0 * maxAmplitude;
      }
  } else {
    uint8_t running = 0;
    for (auto& track : tracks)
      for (auto& frame : track) frame.Amplitude = reader.PlaneByte(running) / 255.0 * maxAmplitude;
  }
  if (phasesStored) {
    uint8_t running = 0;
    for (auto& track : tracks)
      for (auto& frame : track) frame.Phase = reader.PlaneByte(running) / 255.0 * TwoPi;
  } else {
    for (auto& track : tracks)
      for (auto& frame : track) {
        uint32_t r = RandomNext(generator);
        frame.Phase = (double(SingleFromBits(((r >> 9) & 0x7FFFFFu) | 0x3F800000u)) - 1.0) * TwoPi;
      }
  }

  std::vector<float> buffer(size_t(kept), 0.0f);
  const double pitch = 1.0 * pitchScale;
  const int64_t hopInt = int64_t(std::trunc(hopScaled));
  const double hopFrac = hopScaled - std::trunc(hopScaled);
  const double norm = 1.0 / (fftSize * 0.25);

  TJovraTrackerRandomGenerator startPhases{0xC8A2D216u, 0xB46F23C7u, 0xA54C2364u, 0x8C1CA70Cu,
                                           0x72C1A602u, 0xA182F231u, 0x80D3C173u, 0};

  for (const auto& track : tracks) {
    double previousAmplitude = 0.0, previousW = 0.0, phase = 0.0, accumulator = 0.0;
    int64_t position = 0;
    for (size_t k = 0; k < track.size(); k++) {
      int64_t steps = hopInt + int64_t(std::trunc(accumulator));
      double sum = hopFrac + accumulator;
      accumulator = sum - std::trunc(sum);
      if (k < parts)
        position = int64_t(hop) * (int64_t(k) - int64_t(parts));
      else if (k == parts)
        position = 0;

      double w = track[k].Frequency / rate * pitch;
      double amplitude;
      if (w >= 0.0 && w < 0.5) {
        w *= TwoPi;
        amplitude = track[k].Amplitude;
      } else {
        w = 0.0;
        amplitude = 0.0;
      }

      if (amplitude > 0.0 || previousAmplitude > 0.0) {
        double startPhase;
        if (phasesStored) {
          startPhase = track[k].Phase;
        } else {
          uint32_t r = RandomNext(startPhases);
          startPhase = (double(SingleFromBits(((r >> 9) & 0x7FFFFFu) | 0x40000000u)) - 3.0) * Pi;
        }
        if (previousAmplitude <= 0.0) {
          previousW = w;
          phase = WrapPhase(startPhase - double(steps) * w);
        } else if (amplitude <= 0.0 && k > 0) {
          w = track[k - 1].Frequency / rate * pitch * TwoPi;
        }
        // Once a track has run past the kept output nothing of it is heard
        // any more; its frames are still walked for the phase draws.
        if (steps > 0 && position < kept) {
          double level = Level(previousAmplitude);
          double levelStep = (Level(amplitude) - level) / double(steps);
          double wc = previousW;
          double wStep = (w - previousW) / double(steps);
          for (int64_t i = 0; i < steps; i++) {
            level += levelStep;
            wc += wStep;
            phase = WrapPhase(phase + wc);
            int64_t at = position + i;
            if (at >= 0 && at < kept && level >= 0.00001)
              buffer[size_t(at)] =
                  float(buffer[size_t(at)] + std::pow(10.0, level * 0.05) * 0.00001 * std::sin(phase) * norm);
          }
        }
      }
      previousW = w;
      previousAmplitude = amplitude;
      position += steps;
    }
  }

  auto* out = static_cast<uint8_t*>(output);
  for (int64_t i = 0; i < kept; i++) std::memcpy(out + size_t(i) * stride, &buffer[size_t(i)], sizeof(float));
  return true;
}
