#include "assembler/writer_image.h"
#include "base/tri_code_object.h"

namespace {

// The record a fix-up becomes, or false when the loader has nothing to do
// for it: fields narrower or wider than 32 bits keep their assembly-time
// values, pure constants and differences of two labels are final, and a
// relative field between two places of the image already holds its distance.
bool TRIRecordOf(const TWriterImage& image, const TWriterFixUp& fixUp, TTRIFixUp& record) {
  if (fixUp.Width != 32 || fixUp.FixUpSymbol < 0 || fixUp.LabelsCancel) return false;
  const TWriterSymbol& symbol = image.Symbols[static_cast<size_t>(fixUp.FixUpSymbol)];
  record = TTRIFixUp{};
  record.Width = 32;
  record.Position = static_cast<uint32_t>(fixUp.Position);
  if (symbol.Kind == wsImport) {
    record.Tag = tfIMPORT;
    record.Relative = fixUp.Relative ? 1 : 0;
    record.Library = symbol.ImportLibrary;
    record.Name = symbol.ImportName;
    return true;
  }
  if (symbol.Kind != wsLabel) return false;
  if (symbol.External) {
    record.Tag = tfEXTERNAL;
    record.Relative = fixUp.Relative ? 1 : 0;
    record.Name = symbol.WrittenName;
    return true;
  }
  if (fixUp.Relative) return false;
  record.Tag = tfRELOCATION;
  return true;
}

}  // namespace

bool WriteTRI(const TWriterImage& image, std::vector<uint8_t>& out, std::string& error) {
  if (!error.empty()) return false;
  std::vector<TTRIFixUp> fixUps;
  for (const TWriterFixUp& fixUp : image.FixUps) {
    TTRIFixUp record;
    if (fixUp.Section < 0 && TRIRecordOf(image, fixUp, record)) fixUps.push_back(record);
  }
  std::vector<TTRISymbol> symbols;
  for (const TWriterSymbol& symbol : image.Symbols) {
    if (!symbol.Public) continue;
    TTRISymbol record;
    record.Name = symbol.WrittenName;
    record.Value = symbol.Kind == wsLabel ? static_cast<uint32_t>(symbol.Position) : 0;
    symbols.push_back(record);
  }
  const auto imageSize = static_cast<uint32_t>(image.ImageSize);
  out = WriteTRICodeObject(imageSize, image.Code, fixUps, symbols);
  return !out.empty() || image.ImageSize == 0;
}
