/*
 * Writes flat output files. WriteBIN copies the code bytes as they are. WriteMZ builds a DOS EXE
 * header whose relocation table lists segment fix-ups made outside sections, pads it to whole
 * paragraphs and appends the code.
 */
#include <algorithm>

#include "assembler/writer_image.h"

namespace {

// Stores the low 16 bits little-endian; offset+1 must already lie inside out.
void PutWord(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
  out[offset] = static_cast<uint8_t>(value);
  out[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

bool WriteBIN(const TWriterImage& image, std::vector<uint8_t>& out, std::string& error) {
  out = image.Code;
  // An error already set fails, as does empty output from a non-empty image.
  return error.empty() && (!out.empty() || image.ImageSize == 0);
}

bool WriteMZ(const TWriterImage& image, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  std::vector<int32_t> relocations;
  for (const TWriterFixUp& fixUp : image.FixUps)
    if ((fixUp.Flags & FixUpSegmentFlag) != 0 && fixUp.Section < 0) relocations.push_back(fixUp.Position);
  if (relocations.size() > 65535) {
    if (error.empty()) error = "Too many relocations";
    return false;
  }
  const uint32_t count = static_cast<uint32_t>(relocations.size());
  // 28 header bytes plus 4 per relocation, rounded up to 16: three relocations give 40, then 48.
  const uint32_t headerBytes = (28 + 4 * count + 15) & ~15u;
  const uint64_t total = image.Code.size() + headerBytes;
  uint32_t minimumExtra = 0;
  if (image.EndPosition >= 0) {
    // Bytes reserved past EndPosition, rounded to paragraphs and clamped to 0xFFFFF.
    const int64_t tail = std::clamp<int64_t>((image.ImageSize - image.EndPosition + 15) & ~int64_t{15}, 0, 0xFFFFF);
    minimumExtra = static_cast<uint32_t>(tail / 16);
  }
  out.assign(headerBytes, 0);
  PutWord(out, 0, 0x5A4D);
  // A total of 1300 bytes stores 276 here and 3 pages below.
  PutWord(out, 2, static_cast<uint32_t>(total % 512));
  PutWord(out, 4, static_cast<uint32_t>(total / 512 + (total % 512 != 0 ? 1 : 0)));
  PutWord(out, 6, count);
  PutWord(out, 8, headerBytes / 16);
  PutWord(out, 10, minimumExtra);
  PutWord(out, 12, 0xFFFF);
  PutWord(out, 14, static_cast<uint32_t>(std::min<uint64_t>((total + 15) / 16 + minimumExtra + 1, 0xFFFF)));
  PutWord(out, 16, 0xFFFF);
  PutWord(out, 20, static_cast<uint32_t>(image.StartOffset + image.EntryOffset));
  PutWord(out, 22, static_cast<uint32_t>((0x10000 - image.StartOffset / 16) & 0xFFFF));
  PutWord(out, 24, 0x1C);
  for (uint32_t i = 0; i < count; ++i) {
    // Each entry is the position split into offset and paragraph: 0x123 becomes 3 and 0x12.
    PutWord(out, 28 + 4 * i, static_cast<uint32_t>(relocations[i]) % 16);
    PutWord(out, 30 + 4 * i, static_cast<uint32_t>(relocations[i]) / 16);
  }
  out.insert(out.end(), image.Code.begin(), image.Code.end());
  return error.empty();
}
