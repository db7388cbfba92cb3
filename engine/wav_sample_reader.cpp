/*
 * Parses a RIFF WAVE image held in memory into interleaved float values, plus the channel count,
 * the rate and an optional loop. Parse walks the chunks once. It copies the two format records and
 * remembers where the first data, smpl, xtra and list chunks start. Only after the walk does it
 * choose a format, decode the data and read the loop, so the order of chunks in the file does not
 * matter. Every read goes through TByteReader, which throws TFormatError when a read runs past the
 * end; ReadWAVSampleData turns that into false and a reason.
 */
#include "engine/wav_sample_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/sample_codecs.h"

namespace {

// Laid out as the first 16 bytes of a fmt or pcm chunk and filled by a raw copy; the static_assert
// keeps padding out so each field lines up with its bytes.
struct TFormatRecord {
  uint16_t FormatTag;
  uint16_t Channels;
  uint32_t SampleRate;
  uint32_t ByteRate;
  uint16_t BlockAlign;
  uint16_t BitsPerSample;
};
static_assert(sizeof(TFormatRecord) == 16);

constexpr uint16_t FormatPCM = 1;
constexpr uint16_t FormatFloat = 3;
constexpr uint16_t FormatImaAdpcm = 0x11;
constexpr uint16_t FormatExtensible = 0xFFFE;

// Every throw site passes a string literal, so Reason stays valid after the unwind.
class TFormatError {
 public:
  explicit TFormatError(const char* reason) : Reason(reason) {}
  const char* Reason;
};

// Reads check the bytes left and throw with the caller's reason. Seek does not check; a position
// past the end leaves Left() at zero, so the next read throws.
class TByteReader {
 public:
  TByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  size_t Position() const { return position; }
  size_t Size() const { return size; }
  void Seek(size_t to) { position = to; }
  size_t Left() const { return position < size ? size - position : 0; }

  void Read(void* to, size_t count, const char* reason) {
    if (Left() < count) throw TFormatError(reason);
    std::memcpy(to, data + position, count);
    position += count;
  }
  const uint8_t* Take(size_t count, const char* reason) {
    if (Left() < count) throw TFormatError(reason);
    const uint8_t* at = data + position;
    position += count;
    return at;
  }
  uint32_t UInt32(const char* reason) {
    uint8_t b[4];
    Read(b, 4, reason);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  bool IdAt(size_t at, char id[4]) const {
    if (at > size || size - at < 4) return false;
    std::memcpy(id, data + at, 4);
    return true;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

bool IsId(const char* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// Accepts only printable ASCII, so a zero pad byte or binary data is never taken for a chunk id.
bool PlausibleId(const char id[4]) {
  for (int i = 0; i < 4; i++)
    if (uint8_t(id[i]) < 0x20 || uint8_t(id[i]) > 0x7E) return false;
  return true;
}

// Start of the chunk after one whose data starts at dataStart. RIFF pads odd
// chunks with a zero byte to an even size; a few writers leave the pad byte
// out, which shows as a chunk id starting right where the pad should be.
size_t NextChunk(const TByteReader& reader, size_t dataStart, uint32_t count) {
  size_t next = dataStart + count;
  if ((count & 1) == 0) return next;
  char unpadded[4];
  // Example: a 5-byte chunk whose data starts at 100 ends at 105. If bytes 105..108 form a
  // printable id with a nonzero first byte, the next chunk starts there; otherwise it starts at
  // 106, past the pad.
  if (reader.IdAt(next, unpadded) && unpadded[0] != 0 && PlausibleId(unpadded)) return next;
  return next + 1;
}

int32_t SignedLE(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v |= uint32_t(p[i]) << (8 * i);
  // Sign-extends by moving the top byte up to bit 31 and shifting back arithmetically: FF FF gives
  // 0xFFFF0000 >> 16 = -1.
  return int32_t(v << (32 - 8 * bytes)) >> (32 - 8 * bytes);
}

void DecodeIntegerOrFloat(const uint8_t* p, size_t count, int bytesPerValue, bool isFloat, std::vector<float>& out) {
  out.resize(count);
  for (size_t i = 0; i < count; i++, p += bytesPerValue) {
    switch (bytesPerValue) {
      // Eight-bit data is unsigned with 128 as silence, so 0 maps to -1 and 255 maps to 127/128.
      case 1: out[i] = (int32_t(p[0]) - 128) / 128.0f; break;
      case 2: out[i] = SignedLE(p, 2) / 32768.0f; break;
      // The three bytes go into the top of a 32-bit word, so the sign comes for free and the scale
      // is the same 2^31 used for 32-bit integers.
      case 3: out[i] = float(double(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) / 2147483648.0); break;
      default:
        if (isFloat) {
          std::memcpy(&out[i], p, 4);
        } else {
          out[i] = float(double(SignedLE(p, 4)) / 2147483648.0);
        }
    }
  }
}

// IMA ADPCM data in blocks of blockAlign bytes, each starting with its own
// predictor and step index; a block shorter than its header ends the data.
void DecodeImaBlocks(const uint8_t* p, size_t size, size_t blockAlign, std::vector<float>& out) {
  out.clear();
  // Each block yields one value from its header and two per following byte, low nibble first: a
  // 256-byte block gives 1 + 2 * 252 = 505 values.
  for (size_t at = 0; at + 4 <= size; at += blockAlign) {
    size_t blockSize = std::min(blockAlign, size - at);
    const uint8_t* block = p + at;
    // The header holds the predictor as a signed 16-bit value and then the step index, clamped to
    // 88, the highest IMA step index.
    TJovraTrackerADPCMIMAState state{SignedLE(block, 2), std::min<int32_t>(block[2], 88)};
    out.push_back(state.Predictor / 32768.0f);
    for (size_t i = 4; i < blockSize; i++) {
      out.push_back(ImaAdpcmDecodeWaveNibble(state, block[i] & 15) / 32768.0f);
      out.push_back(ImaAdpcmDecodeWaveNibble(state, block[i] >> 4) / 32768.0f);
    }
  }
}

void Parse(TByteReader& reader, TWAVSampleData& sample) {
  char riff[12];
  reader.Read(riff, 12, "not a RIFF WAVE file");
  if (!(IsId(riff, "RIFF") || IsId(riff, "LIST")) || !(IsId(riff + 8, "WAVE") || IsId(riff + 8, "wave")))
    throw TFormatError("not a RIFF WAVE file");

  bool haveFmt = false, havePcm = false;
  TFormatRecord fmt{}, pcm{};
  uint16_t subFormat = 0;
  size_t dataAt = 0, smplAt = 0, xtraAt = 0, listAt = 0;
  bool haveData = false, haveSmpl = false, haveXtra = false, haveList = false;

  // Walks while more than eight bytes remain. Only the first chunk of each kind counts; later
  // duplicates are skipped like unknown chunks.
  while (reader.Position() + 8 < reader.Size()) {
    char id[4];
    reader.Read(id, 4, "chunk header cut short");
    uint32_t count = reader.UInt32("chunk header cut short");
    size_t dataStart = reader.Position();
    size_t chunkStart = dataStart - 8;
    if ((IsId(id, "fmt ") || std::memcmp(id, "fmt\0", 4) == 0) && !haveFmt) {
      if (count < 16) throw TFormatError("format chunk cut short");
      reader.Read(&fmt, 16, "format chunk cut short");
      haveFmt = true;
      // The extensible format names the real sample type in the first two
      // bytes of its sub-format GUID, 24 bytes into the chunk.
      if (fmt.FormatTag == FormatExtensible && count >= 40 && reader.Left() >= 10) {
        // Ten bytes past the 16 fixed ones reach the end of the GUID's first two bytes, at offset
        // 26.
        reader.Seek(dataStart + 24);
        const uint8_t* guid = reader.Take(2, "format chunk cut short");
        subFormat = uint16_t(guid[0] | guid[1] << 8);
      }
    } else if ((IsId(id, "pcm ") || std::memcmp(id, "pcm\0", 4) == 0) && !havePcm) {
      if (count < 16) throw TFormatError("format chunk cut short");
      reader.Read(&pcm, 16, "format chunk cut short");
      havePcm = true;
    } else if (IsId(id, "data") && !haveData) {
      dataAt = chunkStart, haveData = true;
    } else if (IsId(id, "smpl") && !haveSmpl) {
      smplAt = chunkStart, haveSmpl = true;
    } else if (IsId(id, "xtra") && !haveXtra) {
      xtraAt = chunkStart, haveXtra = true;
    } else if (IsId(id, "list") && !haveList) {
      listAt = chunkStart, haveList = true;
    }
    // Each chunk is left by its declared size, so a long fmt chunk or the seek to the GUID does
    // not upset the walk.
    reader.Seek(NextChunk(reader, dataStart, count));
  }

  // A pcm chunk overrides an fmt chunk of any other tag, extensible included, and drops its
  // sub-format. For example, fmt tag 0x11 together with a pcm chunk of tag 1 is read as plain PCM.
  if (haveFmt && havePcm && fmt.FormatTag != FormatPCM && fmt.FormatTag != FormatFloat) fmt = pcm, subFormat = 0;
  if (!haveFmt && havePcm) fmt = pcm, haveFmt = true;
  if (!haveFmt) throw TFormatError("no format chunk");

  bool ima = fmt.FormatTag == FormatImaAdpcm;
  bool isFloat = fmt.FormatTag == FormatFloat || (fmt.FormatTag == FormatExtensible && subFormat == FormatFloat);
  // Extensible counts as plain; its sub-format only chooses float over integer.
  bool plain = fmt.FormatTag == FormatPCM || fmt.FormatTag == FormatFloat || fmt.FormatTag == FormatExtensible;
  if (plain) {
    if ((fmt.Channels != 1 && fmt.Channels != 2) ||
        (fmt.BitsPerSample != 8 && fmt.BitsPerSample != 16 && fmt.BitsPerSample != 24 && fmt.BitsPerSample != 32))
      throw TFormatError("unsupported sample format");
  } else if (!(ima && fmt.Channels == 1 && fmt.BitsPerSample == 4)) {
    throw TFormatError("unsupported sample format");
  }
  if (!haveData) throw TFormatError("no data chunk");

  // Take fails when the declared size runs past the image, so a cut-short data chunk rejects the
  // file instead of giving a shorter sample.
  reader.Seek(dataAt);
  reader.Take(4, "data chunk cut short");
  uint32_t dataSize = reader.UInt32("data chunk cut short");
  const uint8_t* bytes = reader.Take(dataSize, "data chunk cut short");
  sample.Channels = fmt.Channels;
  sample.SampleRate = fmt.SampleRate;
  if (ima) {
    if (dataSize < 4) throw TFormatError("data chunk cut short");
    // A block align of 0, or one that covers the whole chunk, is one block.
    size_t blockAlign = fmt.BlockAlign > 4 ? fmt.BlockAlign : size_t(dataSize);
    DecodeImaBlocks(bytes, dataSize, blockAlign, sample.Values);
  } else {
    int bytesPerValue = fmt.BitsPerSample / 8;
    // A trailing partial frame is dropped: 10 bytes of 16-bit stereo give 10 / 4 = 2 frames, which
    // is 4 values.
    size_t frames = dataSize / (size_t(bytesPerValue) * fmt.Channels);
    DecodeIntegerOrFloat(bytes, frames * fmt.Channels, bytesPerValue, isFloat, sample.Values);
  }
  if (sample.Values.size() / sample.Channels > size_t(INT32_MAX)) throw TFormatError("sample too long");
  sample.Frames = int32_t(sample.Values.size() / sample.Channels);

  if (haveSmpl) {
    reader.Seek(smplAt + 8);
    // The 36-byte header keeps the loop count at offset 28; 24-byte loop records follow it.
    const uint8_t* header = reader.Take(36, "sample chunk cut short");
    uint32_t loops = uint32_t(header[28]) | uint32_t(header[29]) << 8 | uint32_t(header[30]) << 16 |
                     uint32_t(header[31]) << 24;
    // With two or more loops the first record is skipped, so the second loop is the one kept.
    if (loops >= 2) reader.Take(24, "sample chunk cut short");
    if (loops >= 1) {
      const uint8_t* loop = reader.Take(24, "sample chunk cut short");
      sample.LoopStart = SignedLE(loop + 8, 4);
      sample.LoopEnd = SignedLE(loop + 12, 4);
      // A loop reaching past the sample would play memory that is not the
      // sample; such a loop is kept as numbers but not switched on.
      sample.Looped = sample.LoopStart >= 0 && sample.LoopStart < sample.LoopEnd && sample.LoopEnd <= sample.Frames;
    }
  }
  if (haveXtra) {
    reader.Seek(xtraAt + 8);
    reader.Take(16, "extra chunk cut short");
  }
  if (haveList) {
    reader.Seek(listAt + 4);
    uint32_t listSize = reader.UInt32("list chunk cut short");
    size_t listStart = reader.Position();
    char type[4];
    reader.Read(type, 4, "list chunk cut short");
    if (IsId(type, "INFO")) {
      size_t listEnd = listStart + listSize;
      while (reader.Position() + 8 <= listEnd) {
        reader.Take(4, "list chunk cut short");
        uint32_t count = reader.UInt32("list chunk cut short");
        // An odd-sized entry takes its pad byte only when that byte still lies inside the list.
        reader.Take(size_t(count) + ((count & 1) && reader.Position() + count < listEnd ? 1 : 0), "list chunk cut short");
      }
    }
  }
}

}  // namespace

// On false, sample may already hold fields written before the failure, such as Channels or Values,
// so it is meaningful only after true.
bool ReadWAVSampleData(const uint8_t* data, size_t size, TWAVSampleData& sample, std::string& error) {
  TByteReader reader(data, size);
  try {
    Parse(reader, sample);
    return true;
  } catch (const TFormatError& e) {
    error = e.Reason;
    return false;
  }
}
