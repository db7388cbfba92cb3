#pragma once

// The song record: one flat block that holds a whole song (header, patterns,
// orders, instruments) and the complete state of the player and mixer that
// plays it. Every engine routine takes a pointer to it as its first argument.
//
// The record lives in the guest arena because compiled code receives
// addresses inside it (channel buffers, channel scratch blocks, value
// memories). Fields that compiled code reads as pointers therefore hold
// 32-bit guest addresses; everything only the host touches keeps ordinary
// host pointers.

#include <cstddef>
#include <cstdint>

struct TJovraTrackerCodeData;
struct TJovraTrackerInstance;
struct TJovraTrackerChannel;
class TJovraTrackerJobThread;

using PJovraTrackerCodeData = TJovraTrackerCodeData*;
using PJovraTrackerInstance = TJovraTrackerInstance*;
using PJovraTrackerChannel = TJovraTrackerChannel*;

constexpr int JovraPatternCount = 256;
constexpr int JovraRowsPerPattern = 64;
constexpr int JovraPatternChannels = 32;
constexpr int JovraChannelCount = 64;  // 0..31 pattern channels, 32..63 their background twins
constexpr int JovraOrderCount = 256;
constexpr int JovraInstrumentCount = 99;  // numbered 1..99
constexpr int JovraValueBytes = 64;
constexpr int JovraChannelDataSize = 65536;
constexpr int JovraBufferFrames = 1024;
constexpr int JovraSamplePadding = 4096;  // prepared copies hold this many frames before and after the sample

constexpr uint8_t JovraNoteCut = 254;
constexpr uint8_t JovraNoteOff = 253;
constexpr uint8_t JovraNoteNone = 255;
constexpr uint8_t JovraOrderSkip = 254;
constexpr uint8_t JovraOrderEnd = 255;
constexpr uint8_t JovraVolumeNone = 255;

enum : uint8_t {
  JovraInstrumentEmpty = 0,
  JovraInstrumentSample = 1,
  JovraInstrumentCode = 8,
  JovraInstrumentSynthSample = 9,
};

// Instrument header SampleFlags bits.
enum : uint8_t {
  JovraSampleLoop = 0x01,  // for code instruments: the volume column is the velocity
  JovraSampleStereo = 0x02,
  JovraSample16Bit = 0x04,
  JovraSampleVolumeRamp = 0x10,
  JovraSampleNoFadeOut = 0x80,  // code instruments: click-removal fade-out switched off
};

#pragma pack(push, 1)

struct TJovraTrackerPatternNote {
  uint8_t Note;
  uint8_t Instrument;
  uint8_t Volume;
  uint8_t Effect;
  uint8_t EffectParameter;
};
static_assert(sizeof(TJovraTrackerPatternNote) == 5);
static_assert(offsetof(TJovraTrackerPatternNote, Instrument) == 1);
static_assert(offsetof(TJovraTrackerPatternNote, Volume) == 2);
static_assert(offsetof(TJovraTrackerPatternNote, Effect) == 3);
static_assert(offsetof(TJovraTrackerPatternNote, EffectParameter) == 4);

constexpr TJovraTrackerPatternNote JovraEmptyNote{JovraNoteNone, 0, JovraVolumeNone, 0, 0};

// Laid out as the 96-byte S3M module header so module files copy it as a block.
struct TJovraTrackerHeader {
  char Name[28];
  char EndOfFileMarker;
  uint8_t FileType;
  uint16_t Reserved1;
  uint16_t OrderCount;
  uint16_t InstrumentCount;
  uint16_t PatternCount;
  uint16_t Flags;  // 0x10 Amiga period limits, 0x40 fast volume slides
  uint16_t TrackerVersion;
  uint16_t SampleFormatVersion;
  char Magic[4];
  uint8_t GlobalVolume;
  uint8_t InitialSpeed;
  uint8_t InitialTempo;
  uint8_t MasterVolume;  // bits 0..6 volume, bit 7 stereo
  uint8_t UltraClick;
  uint8_t DefaultPanning;  // 0xFC: ChannelPannings holds valid defaults
  uint32_t Reserved2;
  uint8_t RowHighlightMinorByte;
  uint8_t RowHighlightMajorByte;
  uint16_t Reserved3;
  uint16_t Special;
  uint8_t ChannelSettings[32];  // bit 7 disabled, bits 0..4 output mapping
};
static_assert(sizeof(TJovraTrackerHeader) == 96);
static_assert(offsetof(TJovraTrackerHeader, EndOfFileMarker) == 28);
static_assert(offsetof(TJovraTrackerHeader, FileType) == 29);
static_assert(offsetof(TJovraTrackerHeader, Reserved1) == 30);
static_assert(offsetof(TJovraTrackerHeader, OrderCount) == 32);
static_assert(offsetof(TJovraTrackerHeader, InstrumentCount) == 34);
static_assert(offsetof(TJovraTrackerHeader, PatternCount) == 36);
static_assert(offsetof(TJovraTrackerHeader, Flags) == 38);
static_assert(offsetof(TJovraTrackerHeader, TrackerVersion) == 40);
static_assert(offsetof(TJovraTrackerHeader, SampleFormatVersion) == 42);
static_assert(offsetof(TJovraTrackerHeader, Magic) == 44);
static_assert(offsetof(TJovraTrackerHeader, GlobalVolume) == 48);
static_assert(offsetof(TJovraTrackerHeader, InitialSpeed) == 49);
static_assert(offsetof(TJovraTrackerHeader, InitialTempo) == 50);
static_assert(offsetof(TJovraTrackerHeader, MasterVolume) == 51);
static_assert(offsetof(TJovraTrackerHeader, UltraClick) == 52);
static_assert(offsetof(TJovraTrackerHeader, DefaultPanning) == 53);
static_assert(offsetof(TJovraTrackerHeader, Reserved2) == 54);
static_assert(offsetof(TJovraTrackerHeader, RowHighlightMinorByte) == 58);
static_assert(offsetof(TJovraTrackerHeader, RowHighlightMajorByte) == 59);
static_assert(offsetof(TJovraTrackerHeader, Reserved3) == 60);
static_assert(offsetof(TJovraTrackerHeader, Special) == 62);
static_assert(offsetof(TJovraTrackerHeader, ChannelSettings) == 64);

// Laid out as the 80-byte S3M sample header.
struct TJovraTrackerInstrumentHeader {
  uint8_t InstrumentType;  // 0 empty, 1 sample, 8 code instrument, 9 synth sample
  char FileName[12];
  uint8_t MemorySegment[3];
  int32_t Length;  // frames
  int32_t LoopStart;
  int32_t LoopEnd;  // frame after the loop
  uint8_t Volume;
  uint8_t CrossfadeType;  // 0 none, 1 linear, 2 equal power
  uint8_t SampleFormat;  // 0 PCM, 5 IMA ADPCM, 6 resynthesis data, 7 DPCM
  uint8_t SampleFlags;
  uint32_t C4Speed;
  int32_t CrossfadeStart;
  uint32_t Reserved;
  uint8_t Reserved4[4];
  char SampleName[28];
  char InstrumentMagic[4];
};
static_assert(sizeof(TJovraTrackerInstrumentHeader) == 80);
static_assert(offsetof(TJovraTrackerInstrumentHeader, FileName) == 1);
static_assert(offsetof(TJovraTrackerInstrumentHeader, MemorySegment) == 13);
static_assert(offsetof(TJovraTrackerInstrumentHeader, Length) == 16);
static_assert(offsetof(TJovraTrackerInstrumentHeader, LoopStart) == 20);
static_assert(offsetof(TJovraTrackerInstrumentHeader, LoopEnd) == 24);
static_assert(offsetof(TJovraTrackerInstrumentHeader, Volume) == 28);
static_assert(offsetof(TJovraTrackerInstrumentHeader, CrossfadeType) == 29);
static_assert(offsetof(TJovraTrackerInstrumentHeader, SampleFormat) == 30);
static_assert(offsetof(TJovraTrackerInstrumentHeader, SampleFlags) == 31);
static_assert(offsetof(TJovraTrackerInstrumentHeader, C4Speed) == 32);
static_assert(offsetof(TJovraTrackerInstrumentHeader, CrossfadeStart) == 36);
static_assert(offsetof(TJovraTrackerInstrumentHeader, Reserved) == 40);
static_assert(offsetof(TJovraTrackerInstrumentHeader, Reserved4) == 44);
static_assert(offsetof(TJovraTrackerInstrumentHeader, SampleName) == 48);
static_assert(offsetof(TJovraTrackerInstrumentHeader, InstrumentMagic) == 76);

#pragma pack(pop)

struct TJovraTrackerInstrument {
  TJovraTrackerInstrumentHeader Header;
  // Length interleaved stereo frames (left, right), allocated in the guest
  // arena so that compiled code may read it; nullptr when there is no sample.
  float* SampleData;
  // Mixer copies: PreparedLength + 2 * JovraSamplePadding floats each, sample
  // frame 0 at index JovraSamplePadding. One guest-arena allocation holds
  // both, right after left; it starts at PreparedLeft.
  float* PreparedLeft;
  float* PreparedRight;
  // Frames of the sample the prepared copy was built from. The mixer never
  // reads past it, even when Header.Length changed since the preparation.
  int32_t PreparedLength;
  void* WRSData;
  int32_t WRSDataSize;
  PJovraTrackerCodeData CodeData;
};

// 64-bit signed value that also reads as its unsigned low and signed high
// halves; sample positions and steps are 32.32 fixed point in it.
union TJovraTrackerInt64 {
  int64_t Value;
  struct {
    uint32_t Lo;  // fraction
    int32_t Hi;  // whole frames
  };
};
static_assert(sizeof(TJovraTrackerInt64) == 8);
static_assert(offsetof(TJovraTrackerInt64, Hi) == 4);

struct TJovraTrackerBufferSample {
  float Left;
  float Right;
};

// 1,024 interleaved stereo frames.
using TJovraTrackerBuffer = float[JovraBufferFrames * 2];

struct TJovraTrackerChannel {
  PJovraTrackerInstance Instance;
  PJovraTrackerChannel MasterChannel;  // nullptr for 0..31; pattern channel index - 32 otherwise
  uint8_t* ValueMemory;
  int32_t Index;
  bool Active;
  bool Enabled;
  bool Muted;
  bool NoteStarted;
  bool NoteCut;
  double PeriodBase;
  double FrequencyBase;
  float DeclickLeft;
  float DeclickRight;
  float LastOutputLeft;
  float LastOutputRight;
  uint32_t InstrumentNumber;
  TJovraTrackerInstrument* Instrument;
  uint32_t Note;
  TJovraTrackerInt64 Position;
  uint32_t WavePosition;
  uint32_t VibratoWaveform;
  uint32_t TremoloWaveform;
  double Frequency;
  float PhaseStep;
  double EffectivePeriod;
  double NotePeriod;
  double Period;
  double Step;
  int64_t StepFixed;
  int32_t ResamplerTable;
  double Volume;
  int32_t Velocity;
  bool Glissando;
  uint32_t ArpeggioIndex;
  uint32_t LastEffectParameter;
  uint32_t VibratoParameter;
  uint32_t PortamentoSpeed;
  int32_t RetriggerCounter;
  int32_t NoteDelayTick;
  int32_t NoteCutTick;
  int32_t FadeOutTicks;
  uint32_t SampleOffsetHigh;
  uint32_t TremorState;
  uint32_t TremorParameter;
  int32_t Panning;  // 0 left .. 128 centre .. 256 right
  int32_t ChannelVolume;
  float TargetGainLeft;
  float TargetGainRight;
  float GainLeft;
  float GainRight;
  float GainStepLeft;
  float GainStepRight;
  int32_t GainRampFrames;
  float ChannelVolumeTarget;
  float ChannelVolumeGain;
  float ChannelVolumeStep;
  int32_t ChannelVolumeRampFrames;
  TJovraTrackerPatternNote CurrentNote;
  TJovraTrackerPatternNote PendingNote;
  bool PendingNoteFlag;
  alignas(64) TJovraTrackerBuffer Buffer;
  alignas(64) TJovraTrackerBuffer RenderBuffer;
};

enum TJovraTrackerJobMode : int32_t { jtjmCHANNELMIX };

struct TJovraTrackerJob {
  TJovraTrackerJobMode Mode;
  int32_t FrameCount;
  PJovraTrackerInstance Instance;
  PJovraTrackerChannel Channel;
};

struct TJovraTrackerJobManager {
  TJovraTrackerJob Jobs[JovraChannelCount];
  int32_t JobIndex;
  int32_t JobCount;
  TJovraTrackerJobThread* JobThreads[JovraChannelCount];
  int32_t ThreadCount;
};

struct TJovraTrackerInstance {
  TJovraTrackerHeader Header;
  bool ExtendedFormat;
  TJovraTrackerPatternNote Patterns[JovraPatternCount][JovraRowsPerPattern][JovraPatternChannels];
  uint8_t Orders[JovraOrderCount];
  // Indexed by instrument number; entry 0 is never used, so that a cell's
  // instrument number indexes the table directly.
  TJovraTrackerInstrument Instruments[JovraInstrumentCount + 1];
  uint8_t ChannelPannings[JovraPatternChannels];
  uint8_t ValueMemory[JovraValueBytes];
  uint8_t ChannelValueMemories[JovraChannelCount][JovraValueBytes];
  PJovraTrackerChannel CurrentChannel;
  TJovraTrackerChannel Channels[JovraChannelCount];
  int32_t ChannelOrder[JovraChannelCount];
  int32_t SampleRate;
  double InvSampleRate;
  int32_t SamplesPerTick;
  int32_t SamplesToNextTick;
  double PeriodToStep;
  double PitchUpTable[16];
  double PitchDownTable[195];
  float DeclickDecay;
  int32_t Speed;
  int32_t Tempo;
  double CurrentGlobalVolume;
  int32_t NextRow;
  int32_t NextOrder;
  int32_t OrderJumpRequest;
  int32_t RowJumpRequest;
  int64_t SamplePosition;
  int32_t CurrentRow;
  int32_t CurrentOrder;
  int32_t CurrentPattern;
  int32_t Tick;
  int32_t RowTickCounter;
  int32_t ExtraTicks;
  int32_t PatternDelayRows;
  int32_t PatternDelay;
  bool TickWrapped;
  bool NewRow;
  bool FirstTick;
  bool SongEnded;
  bool LoopPattern;
  int32_t LoopCount;  // -1 endless, 0 or 1 one pass, n > 1 n passes
  int32_t OrderVisits[JovraOrderCount];
  int32_t RowVisits[JovraPatternCount][JovraRowsPerPattern];
  int32_t PatternLoopRow;
  int32_t PatternLoopCounter;
  uint32_t RandomSeed;
  float GlobalGainTarget;
  float GlobalGain;
  float GlobalGainStep;
  int32_t GlobalGainRampFrames;
  bool Playing;
  bool Modified;
  bool FollowSong;
  int32_t RowHighlightMinor;
  int32_t RowHighlightMajor;
  TJovraTrackerJobManager JobManager;
  int32_t ActiveJobs;
  bool Terminating;
  bool MultiThreaded;
  PJovraTrackerCodeData CodeData;  // the song's global code
  // Guest addresses of the Buffer of each enabled, unmuted pattern channel,
  // 0 otherwise; handed to the global code's Process as an array of pointers.
  uint32_t ChannelsBuffers[JovraPatternChannels];
  alignas(64) uint8_t ChannelData[JovraPatternChannels][JovraChannelDataSize];
  // Output chunk handed to the global code's Process, which can only write
  // memory in the guest arena.
  alignas(64) TJovraTrackerBuffer MixBuffer;
};

inline TJovraTrackerInstrument* InstrumentByNumber(PJovraTrackerInstance instance, uint32_t number) {
  return number >= 1 && number <= JovraInstrumentCount ? &instance->Instruments[number] : nullptr;
}
