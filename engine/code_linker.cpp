/*
 * Turns TRI code objects into runnable images in guest-arena code memory, and rewrites them into a
 * compact stored form. Linking parses and checks the object with ReadTRICodeObject, then copies
 * the code bytes into NativeCodeMemory. It adds relocation or resolved external values into the
 * fix-up fields, tells the guest CPU the range changed, and reports each public symbol at base
 * plus its value. The compact writer keeps relocations and imports, but keeps externals and
 * symbols only when keep() gives them an id, each renamed to that one-byte id.
 */
#include "engine/code_linker.h"

#include <cstring>

#include "base/tri_code_object.h"
#include "engine/guest/arena.h"
#include "engine/guest/guest_cpu.h"
#include "engine/native_code_memory.h"

namespace {

// The field may be unaligned, so it is read and written through memcpy. The addition wraps at the
// field's width: for example, a 16-bit field holding 0xFFF0 plus 0x20 becomes 0x0010.
template <typename T>
void AddTo(uint8_t* field, uint32_t value) {
  T current;
  std::memcpy(&current, field, sizeof(T));
  current = static_cast<T>(current + static_cast<T>(value));
  std::memcpy(field, &current, sizeof(T));
}

// Width is in bits. Any width other than 8, 16, 32 or 64 leaves the field untouched.
void ApplyFixUp(uint8_t* field, uint8_t width, uint32_t value) {
  switch (width) {
    case 8:
      AddTo<uint8_t>(field, value);
      break;
    case 16:
      AddTo<uint16_t>(field, value);
      break;
    case 32:
      AddTo<uint32_t>(field, value);
      break;
    case 64:
      AddTo<uint64_t>(field, value);
      break;
    default:
      break;
  }
}

}  // namespace

TTRIInstance* LinkCodeObject(const uint8_t* image, int32_t size, void* context, TCodeResolveFunction resolve,
                             TCodeSymbolFunction onSymbol) {
  if (image == nullptr || size <= 0) return nullptr;
  TTRICodeObject object;
  if (!ReadTRICodeObject(image, static_cast<size_t>(size), object)) return nullptr;
  const uint32_t imageSize = object.Header.ImageSize;
  // The cap is checked before allocating, so a damaged header cannot request a huge block.
  if (imageSize > MaxCodeImageSize) return nullptr;
  // An empty image still gets a place, so that every linked unit has an address.
  auto* code = static_cast<uint8_t*>(NativeCodeMemory().AllocateMemory(imageSize > 0 ? imageSize : 1));
  if (code == nullptr) return nullptr;
  // Only CodeSize bytes are copied, and the part from CodeSize up to ImageSize is not written
  // here.
  std::memcpy(code, object.Code, object.Header.CodeSize);
  const uint32_t base = GuestAddress(code);

  for (const TTRIFixUp& fixUp : object.FixUps) {
    uint32_t value = 0;
    if (fixUp.Tag == tfRELOCATION) {
      // A relative relocation measures a distance inside the image, and moving the image does not
      // change that distance.
      if (fixUp.Relative != 0) continue;
      value = base;
    } else if (fixUp.Tag == tfEXTERNAL) {
      const uint32_t address = resolve != nullptr ? resolve(context, fixUp.Name.data()) : 0;
      if (address == 0) continue;
      // A relative external gets the distance from the image base. For example, base 0x10000 and
      // target 0x25000 add 0x15000 to the field.
      value = fixUp.Relative != 0 ? address - base : address;
    } else {
      continue;
    }
    ApplyFixUp(code + fixUp.Position, fixUp.Width, value);
  }
  // This is reported only after every fix-up is applied, so the guest CPU sees the final bytes.
  // The minimum of 1 matches the allocation.
  GuestCodeChanged(base, imageSize > 0 ? imageSize : 1);

  // StoredSize records CodeSize, the bytes actually copied, next to the full image size.
  auto* instance = new TTRIInstance{code, static_cast<int32_t>(imageSize), static_cast<int32_t>(object.Header.CodeSize)};
  if (onSymbol != nullptr) {
    // Symbols are reported after the fix-ups, so a callback that reads a data symbol (such as the
    // instance-data size) sees patched memory.
    for (const TTRISymbol& symbol : object.Symbols) onSymbol(context, symbol.Name.data(), base + symbol.Value);
  }
  return instance;
}

bool FreeTRIInstance(TTRIInstance* instance) {
  if (instance == nullptr) return false;
  NativeCodeMemory().FreeMemory(instance->Code);
  // This reports the same range, with the same 1-byte floor, that LinkCodeObject reported, so the
  // guest CPU drops the freed code.
  GuestCodeChanged(GuestAddress(instance->Code), static_cast<uint32_t>(instance->ImageSize > 0 ? instance->ImageSize : 1));
  delete instance;
  return true;
}

std::vector<uint8_t> WriteCompactCodeObject(const uint8_t* image, int32_t size, TCodeSymbolKeepFunction keep) {
  TTRICodeObject object;
  if (image == nullptr || size <= 0 || !ReadTRICodeObject(image, static_cast<size_t>(size), object)) return {};
  // Names of kept records: one id byte each, stored here so the views stay valid.
  std::vector<char> ids(object.FixUps.size() + object.Symbols.size());
  size_t next = 0;
  std::vector<TTRIFixUp> fixUps;
  for (TTRIFixUp fixUp : object.FixUps) {
    if (fixUp.Tag == tfEXTERNAL) {
      const uint8_t id = keep != nullptr ? keep(fixUp.Name.data()) : 0;
      if (id == 0) continue;
      ids[next] = static_cast<char>(id);
      fixUp.Name = std::string_view(&ids[next++], 1);
    } else if (fixUp.Tag != tfRELOCATION && fixUp.Tag != tfIMPORT) {
      continue;
    }
    fixUps.push_back(fixUp);
  }
  std::vector<TTRISymbol> symbols;
  for (TTRISymbol symbol : object.Symbols) {
    const uint8_t id = keep != nullptr ? keep(symbol.Name.data()) : 0;
    // A symbol that keep() gives no id is left out, so the compact object reports only entry
    // points the engine binds.
    if (id == 0) continue;
    ids[next] = static_cast<char>(id);
    symbol.Name = std::string_view(&ids[next++], 1);
    symbols.push_back(symbol);
  }
  const std::vector<uint8_t> code(object.Code, object.Code + object.Header.CodeSize);
  return WriteTRICodeObject(object.Header.ImageSize, code, fixUps, symbols);
}
