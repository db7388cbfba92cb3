/*
 * Turns a module image into the song record. The header, order list, instrument and pattern
 * parapointers and channel pannings are read in file order. Each instrument is then loaded by
 * seeking to its parapointer, followed by the patterns and, in the own formats, the extension
 * chunks. Sample decoders write interleaved stereo floats and take their memory from one budget
 * sized by the file and shared by every instrument. Most structural shortfalls return false at
 * once; units and samples already attached stay on their instruments.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/code_data.h"
#include "engine/guest/arena.h"
#include "engine/module_code_data.h"
#include "engine/module_file.h"
#include "engine/module_format.h"
#include "engine/module_code_links.h"
#include "engine/module_patterns.h"
#include "engine/module_reader.h"
#include "engine/sample_codecs.h"
#include "engine/wrs_decoder.h"

namespace {

// Each frame takes two floats, left and right, so 1000 frames charge 8000 bytes to the budget;
// zero frames or a refused charge give null, which leaves the instrument without sample data.
float* AllocateFrames(TModuleSampleBudget& budget, uint64_t frames) {
  if (frames == 0 || !budget.Take(frames * 2 * sizeof(float))) return nullptr;
  return static_cast<float*>(GuestAlloc(size_t(frames) * 2 * sizeof(float)));
}

// The offset turns unsigned storage into signed before the narrowing cast: an unsigned byte 0x80
// plus -128 gives 0, and 0xFF gives 127. With an offset of 0 the bytes are read as
// two's-complement values; 16-bit values are little-endian.
int32_t StoredValue(const uint8_t* p, bool wide, int32_t valueOffset) {
  if (wide) return int16_t(uint16_t(p[0] | p[1] << 8) + valueOffset);
  return int8_t(uint8_t(p[0] + valueOffset));
}

// PCM and DPCM: planar channel blocks of 8- or 16-bit values. Data cut short
// reads as zero bytes.
float* DecodePCM(TModuleReader& reader, const TJovraTrackerInstrumentHeader& header, int32_t valueOffset,
                 bool delta, TModuleSampleBudget& budget) {
  const uint64_t length = uint64_t(header.Length);
  const int channels = header.SampleFlags & JovraSampleStereo ? 2 : 1;
  const bool wide = header.SampleFlags & JovraSample16Bit;
  const uint64_t bytes = length * channels * (wide ? 2 : 1);
  const uint8_t* stored = reader.Here();
  std::vector<uint8_t> padded;
  // When the file ends inside the sample, the missing bytes are charged to the budget and read as
  // zeros from a padded copy, so a short file cannot claim a long sample without cost.
  if (reader.Left() < bytes) {
    if (!budget.TakeMissing(bytes - reader.Left())) return nullptr;
    padded.assign(size_t(bytes), 0);
    std::memcpy(padded.data(), stored, reader.Left());
    stored = padded.data();
  }
  float* frames = AllocateFrames(budget, length);
  if (!frames) return nullptr;
  const float scale = wide ? 1.0f / 32768 : 1.0f / 128;
  const size_t step = wide ? 2 : 1;
  for (int c = 0; c < channels; c++) {
    // Channels are planar: the right block starts after all length values of the left one.
    const uint8_t* block = stored + size_t(c) * size_t(length) * step;
    // The delta sum runs over the raw stored values, before the unsigned offset, and wraps to 8 or
    // 16 bits: bytes 10, 5, 250 give 10, 15, 9.
    uint32_t accumulated = 0;
    for (uint64_t i = 0; i < length; i++) {
      const uint8_t* p = block + size_t(i) * step;
      uint8_t value[2] = {p[0], wide ? p[1] : uint8_t(0)};
      if (delta) {
        accumulated += uint32_t(value[0] | value[1] << 8);
        value[0] = uint8_t(accumulated);
        value[1] = uint8_t(accumulated >> 8);
      }
      float v = float(StoredValue(value, wide, valueOffset)) * scale;
      // Mono samples are written to both sides of each frame.
      if (channels == 1) {
        frames[i * 2] = frames[i * 2 + 1] = v;
      } else {
        frames[i * 2 + c] = v;
      }
    }
  }
  return frames;
}

float* DecodeDeltaNibbles(TModuleReader& reader, const TJovraTrackerInstrumentHeader& header, int32_t valueOffset,
                          TModuleSampleBudget& budget) {
  // Only mono 8-bit samples use this packing; other flags leave the instrument without data.
  if (header.SampleFlags & (JovraSampleStereo | JovraSample16Bit)) return nullptr;
  // A 16-byte table of deltas precedes the packed indexes, two per byte, low nibble first. A
  // length of 5 needs 3 index bytes and decodes 6 frames, one past the length. Unlike PCM, the
  // whole block must be present.
  const uint64_t pairs = (uint64_t(header.Length) + 1) / 2;
  if (reader.Left() < 16 + pairs) return nullptr;
  const uint8_t* table = reader.Here();
  const uint8_t* indexes = table + 16;
  float* frames = AllocateFrames(budget, pairs * 2);
  if (!frames) return nullptr;
  uint8_t running = 0;
  for (uint64_t i = 0; i < pairs * 2; i++) {
    uint8_t index = i & 1 ? indexes[i / 2] >> 4 : indexes[i / 2] & 15;
    running = uint8_t(running + table[index]);
    frames[i * 2] = frames[i * 2 + 1] = float(StoredValue(&running, false, valueOffset)) / 128.0f;
  }
  return frames;
}

float* DecodeImaAdpcm(TModuleReader& reader, const TJovraTrackerInstrumentHeader& header,
                      TModuleSampleBudget& budget) {
  const uint64_t length = uint64_t(header.Length);
  const int channels = header.SampleFlags & JovraSampleStereo ? 2 : 1;
  // Each channel block holds two bytes that seed the decoder state as a little-endian signed
  // value, then one 4-bit code per frame, low nibble first. A length of 5 gives blocks of 2 + 3
  // bytes, and stereo needs both blocks present.
  const uint64_t blockSize = 2 + (length + 1) / 2;
  if (reader.Left() < blockSize * channels) return nullptr;
  float* frames = AllocateFrames(budget, length);
  if (!frames) return nullptr;
  for (int c = 0; c < channels; c++) {
    const uint8_t* block = reader.Here() + size_t(c) * size_t(blockSize);
    TJovraTrackerADPCMIMAState state{int16_t(uint16_t(block[0] | block[1] << 8)), 0};
    const uint8_t* codes = block + 2;
    for (uint64_t i = 0; i < length; i++) {
      uint8_t byte = codes[i / 2];
      float v = float(ImaAdpcmDecodeNibble(state, i & 1 ? byte >> 4 : byte & 15)) / 32768.0f;
      if (channels == 1) {
        frames[i * 2] = frames[i * 2 + 1] = v;
      } else {
        frames[i * 2 + c] = v;
      }
    }
  }
  return frames;
}

float* DecodeWRS(TModuleReader& reader, TJovraTrackerInstrument& instrument, TModuleSampleBudget& budget) {
  const TJovraTrackerInstrumentHeader& header = instrument.Header;
  // Layout: a 32-bit byte count and the left stream, then for stereo a second count and the right
  // stream; each count is clamped to the bytes present before decoding.
  const size_t start = reader.Position();
  uint32_t count;
  if (!reader.ReadUInt32(count)) return nullptr;
  float* frames = AllocateFrames(budget, uint64_t(header.Length));
  if (!frames) return nullptr;
  DecodeWRSSample(reader.Here(), std::min<size_t>(count, reader.Left()), frames, 8, header.Length);
  reader.Skip(count);
  uint32_t rightCount;
  // A mono sample, or a stereo one whose right count cannot be read, copies the left side into the
  // right.
  if ((header.SampleFlags & JovraSampleStereo) && reader.ReadUInt32(rightCount)) {
    DecodeWRSSample(reader.Here(), std::min<size_t>(rightCount, reader.Left()), frames + 1, 8, header.Length);
    reader.Skip(rightCount);
  } else {
    for (int32_t i = 0; i < header.Length; i++) frames[i * 2 + 1] = frames[i * 2];
  }
  // Kept as stored, so that saving writes the very same stream again.
  size_t size = reader.Position() - start;
  // The stored region runs from the first count to the end of the last stream. A failed allocation
  // only leaves no stored stream; the decoded frames are still returned.
  if (size > 0 && size <= size_t(std::numeric_limits<int32_t>::max())) {
    instrument.WRSData = std::malloc(size);
    if (instrument.WRSData) {
      std::memcpy(instrument.WRSData, reader.At(start), size);
      instrument.WRSDataSize = int32_t(size);
    }
  }
  return frames;
}

void LoadSample(TModuleReader& reader, TJovraTrackerInstrument& instrument, const TJovraTrackerHeader& header,
                bool ownFormat, TModuleSampleBudget& budget) {
  TJovraTrackerInstrumentHeader& h = instrument.Header;
  // A loop that starts at or past the end, or ends at or before its start, is switched off rather
  // than rejected.
  if ((h.SampleFlags & JovraSampleLoop) && (h.LoopStart >= h.Length || h.LoopEnd <= h.LoopStart))
    h.SampleFlags &= uint8_t(~JovraSampleLoop);
  // A zero or negative length leaves the instrument with no sample data.
  if (h.Length < 1) return;
  // The 24-bit parapointer stores its high byte first, then the low 16 bits: bytes 0x01, 0x34,
  // 0x12 give 0x011234 paragraphs, which is file offset 0x112340.
  uint32_t parapointer = uint32_t(h.MemorySegment[0]) << 16 | uint32_t(h.MemorySegment[1]) |
                         uint32_t(h.MemorySegment[2]) << 8;
  reader.Seek(uint64_t(parapointer) * ModuleParagraph);
  const bool wide = h.SampleFlags & JovraSample16Bit;
  // Only header word 42 equal to 2 marks unsigned storage; any other value is read as signed.
  const int32_t valueOffset = header.SampleFormatVersion == ModuleSamplesUnsigned ? (wide ? -32768 : -128) : 0;
  switch (h.SampleFormat) {
    case ModuleSamplePCM: instrument.SampleData = DecodePCM(reader, h, valueOffset, false, budget); break;
    case ModuleSampleDPCM: instrument.SampleData = DecodePCM(reader, h, valueOffset, true, budget); break;
    case ModuleSampleDeltaNibbles: instrument.SampleData = DecodeDeltaNibbles(reader, h, valueOffset, budget); break;
    // IMA ADPCM and resynthesis packings are read only from the own formats; in S3M files they,
    // like unknown packings, leave no sample data.
    case ModuleSampleImaAdpcm:
      if (ownFormat) instrument.SampleData = DecodeImaAdpcm(reader, h, budget);
      break;
    case ModuleSampleWRS:
      if (ownFormat) instrument.SampleData = DecodeWRS(reader, instrument, budget);
      break;
    default: break;
  }
}

}  // namespace

bool ReadModuleCodeData(PJovraTrackerInstance engine, TModuleReader& reader, PJovraTrackerCodeData& codeData,
                        bool hasInstances) {
  // The previous unit is released first, so a failure below leaves codeData holding a new, partly
  // filled and unlinked unit instead of the old one.
  if (codeData) ReleaseModuleCodeData(engine, codeData);
  // hasInstances is true only for code instruments; synth samples and the song's own unit pass
  // false.
  codeData = CreateCodeData(hasInstances);
  uint32_t objectSize, sourceSize;
  if (!reader.ReadUInt32(objectSize) || !reader.ReadUInt32(sourceSize)) return false;
  // Sizes are checked against the bytes present before anything is allocated.
  if (objectSize > reader.Left() || objectSize > uint32_t(std::numeric_limits<int32_t>::max())) return false;
  if (objectSize > 0) {
    codeData->CodeObject = static_cast<uint8_t*>(std::malloc(objectSize));
    if (!codeData->CodeObject) return false;
    reader.Read(codeData->CodeObject, objectSize);
    codeData->CodeObjectSize = int32_t(objectSize);
  }
  // The source is checked against what remains after the object. Its capacity is recorded before
  // the allocation, even if that allocation then fails.
  if (sourceSize > reader.Left() || sourceSize > uint32_t(std::numeric_limits<int32_t>::max())) return false;
  codeData->SourceCapacity = int32_t(sourceSize);
  if (sourceSize > 0) {
    codeData->Source = static_cast<uint8_t*>(std::malloc(sourceSize));
    if (!codeData->Source) return false;
    reader.Read(codeData->Source, sourceSize);
    codeData->SourceLength = int32_t(sourceSize);
  }
  // Linking and initialisers run only after both parts have been read in full.
  LinkModuleCodeData(engine, codeData);
  return true;
}

bool LoadModule(PJovraTrackerInstance engine, const uint8_t* data, size_t dataSize) {
  TModuleReader reader(data, dataSize);
  TJovraTrackerHeader& header = engine->Header;
  // The 96 header bytes are copied straight into the engine's header, so its fields must match the
  // file layout byte for byte.
  if (!reader.Read(&header, ModuleHeaderSize)) return false;
  const bool s3m = MagicIs(header.Magic, "SCRM");
  const bool compact = MagicIs(header.Magic, "JOVS");
  if (!(s3m || compact || MagicIs(header.Magic, "JOVM"))) return false;
  if (header.EndOfFileMarker != 0x1A || header.FileType != 16) return false;
  // These limits keep the reads into the fixed pointer arrays below, and into the record's tables,
  // in bounds.
  if (header.OrderCount > JovraOrderCount || header.InstrumentCount > JovraInstrumentCount ||
      header.PatternCount > JovraPatternCount)
    return false;
  engine->ExtendedFormat = !s3m;
  if (!s3m) {
    engine->RowHighlightMinor = header.RowHighlightMinorByte;
    engine->RowHighlightMajor = header.RowHighlightMajorByte;
  }

  // Every unused order entry reads as the end marker; compact files store no order list and play
  // pattern 0 alone.
  std::memset(engine->Orders, JovraOrderEnd, sizeof engine->Orders);
  if (compact) {
    engine->Orders[0] = 0;
  } else {
    // At least one order byte is read. An odd count may be followed by one padding byte, which is
    // skipped only when it holds the end marker. The count stored back is the number read, so 0
    // becomes 1.
    uint16_t count = std::max<uint16_t>(header.OrderCount, 1);
    if (!reader.Read(engine->Orders, count)) return false;
    if ((header.OrderCount & 1) && reader.Left() > 0 && *reader.Here() == JovraOrderEnd) reader.Skip(1);
    header.OrderCount = count;
  }
  // Master volume keeps its top bit while the low seven bits are raised to at least 16: 0x85
  // becomes 0x90.
  if ((header.MasterVolume & 0x7F) < 16) header.MasterVolume = uint8_t((header.MasterVolume & 0x80) | 16);

  uint16_t instrumentPointers[JovraInstrumentCount];
  uint16_t patternPointers[JovraPatternCount];
  // Compact files carry a single pointer, to their compact pattern block.
  const uint16_t patternPointerCount = compact ? 1 : header.PatternCount;
  if (!reader.Read(instrumentPointers, size_t(header.InstrumentCount) * 2)) return false;
  if (!reader.Read(patternPointers, size_t(patternPointerCount) * 2)) return false;

  std::memset(engine->ChannelPannings, 0, sizeof engine->ChannelPannings);
  // Pannings are read only when the header marks them valid; otherwise all stay 0. S3M values keep
  // only their low six bits.
  if (header.DefaultPanning == ModuleDefaultPanningValid) {
    if (!reader.Read(engine->ChannelPannings, ModuleChannelPanningCount)) return false;
    if (s3m)
      for (uint8_t& pan : engine->ChannelPannings) pan &= 0x3F;
  }

  // One budget, sized from the file, limits the sample memory of all instruments together.
  TModuleSampleBudget budget(dataSize);
  // Instrument slots start at 1. A zero parapointer leaves its slot untouched, and a magic and
  // type pair that matches none below keeps only the header just read.
  for (int32_t i = 1; i <= header.InstrumentCount; i++) {
    if (instrumentPointers[i - 1] == 0) continue;
    TJovraTrackerInstrument& instrument = engine->Instruments[i];
    reader.Seek(uint64_t(instrumentPointers[i - 1]) * ModuleParagraph);
    if (!reader.Read(&instrument.Header, ModuleInstrumentHeaderSize)) return false;
    const TJovraTrackerInstrumentHeader& h = instrument.Header;
    if (MagicIs(h.InstrumentMagic, "JVSI") && h.InstrumentType == JovraInstrumentCode) {
      // For code and synth instruments, the header's Reserved field holds the absolute file offset
      // of the code-data block; a failed read aborts the whole load.
      reader.Seek(h.Reserved);
      if (!ReadModuleCodeData(engine, reader, instrument.CodeData, true)) return false;
    } else if (MagicIs(h.InstrumentMagic, "JVSS") && h.InstrumentType == JovraInstrumentSynthSample) {
      reader.Seek(h.Reserved);
      if (!ReadModuleCodeData(engine, reader, instrument.CodeData, false)) return false;
      // Synth samples are rendered by the unit just read, drawing on the same budget as decoded
      // samples.
      RenderSynthSample(engine, instrument, budget);
    } else if (MagicIs(h.InstrumentMagic, "SCRS") && h.InstrumentType == JovraInstrumentSample) {
      LoadSample(reader, instrument, header, !s3m, budget);
      if (instrument.SampleData) PrepareModuleSample(engine, instrument);
    }
  }

  // All cells start empty, so patterns the file does not store play as empty.
  for (auto& pattern : engine->Patterns)
    for (auto& row : pattern)
      for (auto& cell : row) cell = JovraEmptyNote;
  if (compact) {
    if (patternPointers[0] != 0) {
      size_t at = size_t(patternPointers[0]) * ModuleParagraph;
      // A compact block that starts past the end of the file is skipped, not treated as an error.
      if (at <= dataSize) LoadCompactPatterns(engine, data + at, dataSize - at);
    }
  } else {
    for (int32_t p = 0; p < header.PatternCount; p++) {
      if (patternPointers[p] == 0) continue;
      reader.Seek(uint64_t(patternPointers[p]) * ModuleParagraph);
      uint16_t length;
      // Each pattern starts with a 16-bit packed length; a pattern cut short fails the load.
      if (!reader.ReadUInt16(length) || reader.Left() < length) return false;
      UnpackPattern(engine, p, reader.Here(), length, !s3m);
    }
  }

  // The own formats may chain extension chunks from the absolute offset in Reserved2, each a
  // 4-byte id and a signed 32-bit size. "DONE", a negative size, or fewer than nine bytes left
  // ends the chain.
  if (!s3m && header.Reserved2 != 0) {
    reader.Seek(header.Reserved2);
    while (reader.Position() + 8 < dataSize) {
      char id[4];
      int32_t count;
      if (!reader.Read(id, 4) || !reader.Read(&count, 4)) break;
      if (MagicIs(id, "DONE") || count < 0) break;
      size_t next = reader.Position() + size_t(count);
      // A "CODE" chunk replaces the song's own unit, and its failure is ignored. The reader then
      // moves to the end given by the chunk size, however much the block consumed.
      if (MagicIs(id, "CODE")) ReadModuleCodeData(engine, reader, engine->CodeData, false);
      reader.Seek(next);
    }
  }
  // The load counts as successful even when some samples or code units could not be built.
  return true;
}
