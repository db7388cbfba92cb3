/*
 * Writes the song as a module image. The image holds a header (SCRM, the own JOVM, or JOVS for the
 * compact form), the order list, a table of parapointers, instrument headers, and patterns, either
 * packed one by one or as one compact block. Sample or code data follows, and the own format adds
 * a CODE chunk and a DONE marker. Offsets are not known in advance, so the pointer table starts
 * zeroed and is patched at the end, and instrument headers are rewritten once their data pointers
 * are set. Saving also changes the engine's own header and instrument headers. A size limit throws
 * TModuleSaveError, which SaveModule turns into an error message and empty data.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/code_data.h"
#include "engine/module_code_data.h"
#include "engine/module_code_links.h"
#include "engine/module_file.h"
#include "engine/module_format.h"
#include "engine/module_patterns.h"
#include "engine/sample_codecs.h"

namespace {

class TModuleSaveError {
 public:
  explicit TModuleSaveError(std::string message) : Message(std::move(message)) {}
  std::string Message;
};

// The writer clears the caller's vector and only appends to it. Patch overwrites bytes already
// written, so at + count must lie within the data.
class TModuleWriter {
 public:
  explicit TModuleWriter(std::vector<uint8_t>& data) : data(data) { data.clear(); }

  size_t Position() const { return data.size(); }
  void Write(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), p, p + count);
  }
  void Byte(uint8_t value) { data.push_back(value); }
  void UInt16(uint16_t value) { Write(&value, 2); }
  void UInt32(uint32_t value) { Write(&value, 4); }
  // Parapointers count paragraphs, so every piece they address must start on a paragraph boundary.
  void PadTo16(uint8_t fill) {
    while (data.size() % ModuleParagraph) data.push_back(fill);
  }
  void Patch(size_t at, const void* bytes, size_t count) { std::memcpy(data.data() + at, bytes, count); }

  // The parapointer of the current position, refused when the format's
  // pointer cannot reach it.
  uint32_t Parapointer(uint64_t maxOffset, const char* what) const {
    if (data.size() > maxOffset)
      throw TModuleSaveError(std::string("The song is too large for the module format: ") + what +
                             " would start beyond what the file can address.");
    // Every caller pads before asking for a parapointer, so this division has no remainder.
    return uint32_t(data.size() / ModuleParagraph);
  }

 private:
  std::vector<uint8_t>& data;
};

bool InstrumentIsEmpty(const TJovraTrackerInstrument& instrument) {
  const TJovraTrackerInstrumentHeader& h = instrument.Header;
  return h.InstrumentType == 0 && h.Length <= 0 && h.FileName[0] == 0 && h.SampleName[0] == 0;
}

// A pattern is written if the saved order list names it or any of its cells is used.
bool PatternUsed(const TJovraTrackerInstance* engine, int32_t pattern, int32_t orderCount) {
  for (int32_t k = 0; k < orderCount; k++)
    if (engine->Orders[k] == pattern) return true;
  for (const auto& row : engine->Patterns[pattern])
    for (const auto& cell : row)
      if (CellIsUsed(cell)) return true;
  return false;
}

// The record's stereo frames as one channel's values: a mono sample is
// written from the average of both channels.
float ChannelValue(const TJovraTrackerInstrument& instrument, int32_t frame, int channel, bool stereo) {
  if (!instrument.SampleData) return 0.0f;
  const float* f = instrument.SampleData + size_t(frame) * 2;
  // For a mono sample, left 0.5 and right -0.1 give 0.2.
  return stereo ? f[channel] : (f[0] + f[1]) * 0.5f;
}

int32_t Quantise(float v, float scale, int32_t low, int32_t high) {
  // This rounds to nearest before clamping, so 0.5 at scale 128 gives 64.
  return std::clamp(int32_t(std::lrint(double(v) * scale)), low, high);
}

void WriteSampleData(TModuleWriter& writer, const TJovraTrackerInstrument& instrument) {
  const TJovraTrackerInstrumentHeader& h = instrument.Header;
  const int32_t length = std::max(h.Length, 0);
  const bool stereo = h.SampleFlags & JovraSampleStereo;
  const bool wide = h.SampleFlags & JovraSample16Bit;
  const int channels = stereo ? 2 : 1;
  switch (h.SampleFormat) {
    case ModuleSamplePCM:
    case ModuleSampleDPCM:
      // The channels of a stereo sample are written one after the other, not interleaved.
      for (int c = 0; c < channels; c++) {
        uint16_t previous = 0;
        for (int32_t i = 0; i < length; i++) {
          float v = ChannelValue(instrument, i, c, stereo);
          // The 16-bit limit is the one stored files have always had.
          uint16_t stored = wide ? uint16_t(Quantise(v, 32768.0f, -32768, 32727) + 0x8000)
                                 : uint16_t(Quantise(v, 128.0f, -128, 127) + 128);
          // DPCM stores the difference from the previous stored value, starting from 0, and it
          // wraps at the written width.
          uint16_t out = h.SampleFormat == ModuleSampleDPCM ? uint16_t(stored - previous) : stored;
          previous = stored;
          if (wide)
            writer.UInt16(out);
          else
            writer.Byte(uint8_t(out));
        }
      }
      break;
    case ModuleSampleImaAdpcm:
      for (int c = 0; c < channels; c++) {
        writer.UInt16(0);
        TJovraTrackerADPCMIMAState state{0, 0};
        uint8_t pending = 0;
        for (int32_t i = 0; i < length; i++) {
          uint32_t code = ImaAdpcmEncodeSample(state, Quantise(ChannelValue(instrument, i, c, stereo), 32768.0f, -32768, 32767));
          // Two 4-bit codes share a byte, with the even sample in the low nibble. An odd length
          // writes its last code alone.
          if (i & 1)
            writer.Byte(uint8_t(pending | code << 4));
          else
            pending = uint8_t(code);
        }
        if (length & 1) writer.Byte(pending);
      }
      break;
    case ModuleSampleWRS:
      if (instrument.WRSData && instrument.WRSDataSize > 0) writer.Write(instrument.WRSData, size_t(instrument.WRSDataSize));
      break;
    default: break;
  }
}

void Save(PJovraTrackerInstance engine, TModuleWriter& writer, bool compact, bool withCode,
          std::vector<uint8_t>& out) {
  TJovraTrackerHeader& header = engine->Header;
  const bool own = engine->ExtendedFormat;
  // These header changes are made on the engine's own header, not on a copy.
  std::memcpy(header.Magic, own ? "JOVM" : "SCRM", 4);
  header.RowHighlightMinorByte = own ? uint8_t(engine->RowHighlightMinor) : 0;
  header.RowHighlightMajorByte = own ? uint8_t(engine->RowHighlightMajor) : 0;
  header.EndOfFileMarker = 0x1A;
  header.FileType = 16;

  int32_t orderCount = 0;
  // Trailing end entries are dropped, the count is at least 1, and it is rounded up to even, so 5
  // becomes 6.
  for (int32_t k = JovraOrderCount - 1; k >= 0; k--)
    if (engine->Orders[k] != JovraOrderEnd) {
      orderCount = k + 1;
      break;
    }
  orderCount = std::max(orderCount, 1);
  orderCount += orderCount & 1;
  header.OrderCount = uint16_t(orderCount);

  int32_t instrumentCount = 0;
  // Instruments are numbered from 1. The count reaches the last one that is not empty, so empty
  // ones in between are still counted.
  for (int32_t i = JovraInstrumentCount; i >= 1; i--)
    if (!InstrumentIsEmpty(engine->Instruments[i])) {
      instrumentCount = i;
      break;
    }
  header.InstrumentCount = uint16_t(instrumentCount);

  int32_t patternCount = 0;
  bool patternWritten[JovraPatternCount] = {};
  // patternCount is the highest written pattern plus one. Patterns below it that are not written
  // keep pointer 0.
  for (int32_t p = 253; p >= 0; p--) {
    patternWritten[p] = PatternUsed(engine, p, orderCount);
    if (patternWritten[p] && patternCount == 0) patternCount = p + 1;
  }
  header.PatternCount = uint16_t(patternCount);
  header.TrackerVersion = 0x7001;
  header.SampleFormatVersion = ModuleSamplesUnsigned;
  header.UltraClick = 16;

  // The copy is what goes into the file. For the compact form, its name is zeroed and it always
  // carries the highlight bytes, while the engine header keeps its own values.
  TJovraTrackerHeader copy = header;
  if (compact) {
    std::memset(copy.Name, 0, sizeof copy.Name);
    std::memcpy(copy.Magic, "JOVS", 4);
    copy.RowHighlightMinorByte = uint8_t(engine->RowHighlightMinor);
    copy.RowHighlightMajorByte = uint8_t(engine->RowHighlightMajor);
  }
  writer.Write(&copy, ModuleHeaderSize);
  if (!compact) writer.Write(engine->Orders, size_t(orderCount));

  const size_t pointerTable = writer.Position();
  const int32_t patternPointerCount = compact ? 1 : patternCount;
  // These are placeholder pointers patched later. The compact form needs only one pattern pointer,
  // for its whole block.
  for (int32_t i = 0; i < instrumentCount + patternPointerCount; i++) writer.UInt16(0);
  if (header.DefaultPanning == ModuleDefaultPanningValid) writer.Write(engine->ChannelPannings, ModuleChannelPanningCount);
  writer.PadTo16(0);

  uint16_t instrumentPointers[JovraInstrumentCount] = {};
  uint16_t patternPointers[JovraPatternCount] = {};
  // out is the writer's own buffer, so this clears names in a header that was already written.
  auto clearNames = [&](size_t at) {
    std::memset(out.data() + at + offsetof(TJovraTrackerInstrumentHeader, FileName), 0, 12);
    std::memset(out.data() + at + offsetof(TJovraTrackerInstrumentHeader, SampleName), 0, 28);
  };
  for (int32_t i = 1; i <= instrumentCount; i++) {
    TJovraTrackerInstrumentHeader& h = engine->Instruments[i].Header;
    bool written = true;
    switch (h.InstrumentType) {
      case JovraInstrumentSample:
        std::memcpy(h.InstrumentMagic, "SCRS", 4);
        // Delta nibble samples are saved as 8-bit mono PCM. Outside the own format, ADPCM and WRS
        // samples become 16-bit PCM quantised from the float data.
        if (h.SampleFormat == ModuleSampleDeltaNibbles) {
          h.SampleFormat = ModuleSamplePCM;
          h.SampleFlags &= uint8_t(~(JovraSampleStereo | JovraSample16Bit));
        } else if ((h.SampleFormat == ModuleSampleImaAdpcm || h.SampleFormat == ModuleSampleWRS) && !own) {
          h.SampleFormat = ModuleSamplePCM;
          h.SampleFlags |= JovraSample16Bit;
        }
        // For any other sample format the header is not written, and its pointer stays 0.
        written = h.SampleFormat == ModuleSamplePCM || h.SampleFormat == ModuleSampleImaAdpcm ||
                  h.SampleFormat == ModuleSampleWRS || h.SampleFormat == ModuleSampleDPCM;
        break;
      case 2: case 3: case 4: case 5: case 6: case 7: std::memcpy(h.InstrumentMagic, "SCRI", 4); break;
      case JovraInstrumentCode:
        std::memcpy(h.InstrumentMagic, "JVSI", 4);
        h.Reserved = 0;
        break;
      case JovraInstrumentSynthSample:
        std::memcpy(h.InstrumentMagic, "JVSS", 4);
        h.Reserved = 0;
        h.SampleFormat = ModuleSamplePCM;
        h.SampleFlags |= JovraSampleStereo | JovraSample16Bit;
        break;
      default: std::memset(h.InstrumentMagic, 0, 4); break;
    }
    if (!written) continue;
    // The file header occupies paragraph 0, so a pointer of 0 can only mean that the header was
    // not written.
    instrumentPointers[i - 1] = uint16_t(writer.Parapointer(ModuleMaxParapointerOffset, "an instrument header"));
    size_t at = writer.Position();
    writer.Write(&h, ModuleInstrumentHeaderSize);
    if (compact) clearNames(at);
    writer.PadTo16(0);
  }

  if (compact) {
    patternPointers[0] = uint16_t(writer.Parapointer(ModuleMaxParapointerOffset, "the pattern block"));
    std::vector<uint8_t> block;
    SaveCompactPatterns(engine, block);
    writer.Write(block.data(), block.size());
    writer.PadTo16(0);
  } else {
    std::vector<uint8_t> packed;
    for (int32_t p = 0; p < patternCount; p++) {
      if (!patternWritten[p]) continue;
      patternPointers[p] = uint16_t(writer.Parapointer(ModuleMaxParapointerOffset, "a pattern"));
      PackPattern(engine, p, packed);
      // The length word counts only the packed bytes, not itself.
      writer.UInt16(uint16_t(packed.size()));
      writer.Write(packed.data(), packed.size());
      writer.PadTo16(0);
    }
  }

  for (int32_t i = 1; i <= instrumentCount; i++) {
    TJovraTrackerInstrument& instrument = engine->Instruments[i];
    TJovraTrackerInstrumentHeader& h = instrument.Header;
    if (instrumentPointers[i - 1] == 0) continue;
    if (h.InstrumentType == JovraInstrumentSample) {
      uint32_t pointer = writer.Parapointer(ModuleMaxSampleOffset, "sample data");
      // The 24-bit parapointer is split as high byte, low byte, then middle byte: 0x123456 is
      // stored as 0x12, 0x56, 0x34.
      h.MemorySegment[0] = uint8_t(pointer >> 16);
      h.MemorySegment[1] = uint8_t(pointer);
      h.MemorySegment[2] = uint8_t(pointer >> 8);
      WriteSampleData(writer, instrument);
      writer.PadTo16(0x80);
    } else if (h.InstrumentType == JovraInstrumentCode || h.InstrumentType == JovraInstrumentSynthSample) {
      uint32_t pointer = writer.Parapointer(ModuleMaxSampleOffset, "code data");
      h.MemorySegment[0] = uint8_t(pointer >> 16);
      h.MemorySegment[1] = uint8_t(pointer);
      h.MemorySegment[2] = uint8_t(pointer >> 8);
      // Reserved gets the byte offset where this instrument's code data begins.
      h.Reserved = uint32_t(writer.Position());
      WriteModuleCodeData(instrument.CodeData, compact, withCode, out);
      writer.PadTo16(0x80);
    }
  }

  // The headers are written a second time because MemorySegment and Reserved were only filled in
  // during the data pass.
  writer.Patch(pointerTable, instrumentPointers, size_t(instrumentCount) * 2);
  writer.Patch(pointerTable + size_t(instrumentCount) * 2, patternPointers, size_t(patternPointerCount) * 2);
  for (int32_t i = 1; i <= instrumentCount; i++) {
    if (instrumentPointers[i - 1] == 0) continue;
    size_t at = size_t(instrumentPointers[i - 1]) * ModuleParagraph;
    writer.Patch(at, &engine->Instruments[i].Header, ModuleInstrumentHeaderSize);
    if (compact) clearNames(at);
  }

  if (own) {
    if (writer.Position() > ModuleMaxCodeOffset)
      throw TModuleSaveError("The song is too large for the module format: its code would start beyond 4 GiB.");
    // The offset of the CODE chunk goes into both headers. The file header is then patched in
    // place, because it was written before the offset was known.
    header.Reserved2 = uint32_t(writer.Position());
    copy.Reserved2 = header.Reserved2;
    writer.Write("CODE", 4);
    size_t countAt = writer.Position();
    writer.UInt32(0);
    WriteModuleCodeData(engine->CodeData, compact, withCode, out);
    // The count covers only the code data after the count word.
    uint32_t count = uint32_t(writer.Position() - countAt - 4);
    writer.Patch(countAt, &count, 4);
    writer.Write("DONE", 4);
    writer.UInt32(0);
    writer.Patch(0, &copy, ModuleHeaderSize);
  }
}

}  // namespace

void WriteModuleCodeData(const TJovraTrackerCodeData* codeData, bool compact, bool withCode,
                         std::vector<uint8_t>& data) {
  // Each size is written as four bytes in host order.
  auto u32 = [&](uint32_t v) { data.insert(data.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
  // Missing code data is written as two zero sizes.
  if (!codeData) {
    u32(0);
    u32(0);
    return;
  }
  // The compact form drops the source. The object is rewritten only when withCode is set and an
  // object exists.
  if (compact) {
    std::vector<uint8_t> rewritten;
    if (withCode && codeData->CodeObject && codeData->CodeObjectSize > 0)
      rewritten = WriteCompactModuleCodeObject(codeData);
    u32(uint32_t(rewritten.size()));
    u32(0);
    data.insert(data.end(), rewritten.begin(), rewritten.end());
    return;
  }
  // A null pointer or a negative size is written as size 0.
  const uint32_t objectSize = codeData->CodeObject ? uint32_t(std::max(codeData->CodeObjectSize, 0)) : 0;
  const uint32_t sourceSize = codeData->Source ? uint32_t(std::max(codeData->SourceLength, 0)) : 0;
  u32(objectSize);
  u32(sourceSize);
  data.insert(data.end(), codeData->CodeObject, codeData->CodeObject + objectSize);
  data.insert(data.end(), codeData->Source, codeData->Source + sourceSize);
}

bool SaveModule(PJovraTrackerInstance engine, std::vector<uint8_t>& data, bool compact, bool withCode,
                std::string& error) {
  TModuleWriter writer(data);
  try {
    // The writer wraps data, and the same vector is passed again for the writes that go straight
    // into it.
    Save(engine, writer, compact, withCode, data);
  } catch (const TModuleSaveError& e) {
    error = e.Message;
    data.clear();
    return false;
  }
  data.shrink_to_fit();
  return true;
}

// Writes four header bytes, and the compact pattern block is appended after them.
bool SaveCompactSongData(PJovraTrackerInstance engine, std::vector<uint8_t>& data) {
  data = {engine->Header.InitialSpeed, engine->Header.InitialTempo, engine->Header.GlobalVolume,
          engine->Header.MasterVolume};
  return SaveCompactPatterns(engine, data);
}
