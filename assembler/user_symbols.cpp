/*
 * Stores user symbols by number and keeps each symbol's links to its import and export items
 * two-sided: whichever side is destroyed first clears the other's pointer back to it.
 */
#include "assembler/user_symbols.h"

#include "assembler/dynamic_library.h"

TUserSymbol::~TUserSymbol() {
  if (ImportItem != nullptr) ImportItem->Symbol = nullptr;
  if (ExportItem != nullptr) ExportItem->Symbol = nullptr;
}

TAssemblerImportLibraryItem::~TAssemblerImportLibraryItem() {
  FreeDynamicLibrary(reinterpret_cast<void*>(Handle));
  Handle = 0;
}

TAssemblerImportItem::~TAssemblerImportItem() {
  if (Symbol != nullptr) Symbol->ImportItem = nullptr;
}

TAssemblerExportItem::~TAssemblerExportItem() {
  if (Symbol != nullptr) Symbol->ExportItem = nullptr;
}

int32_t TUserSymbolList::NewSymbol(const std::string& name, const std::string& writtenName) {
  Items_.push_back(std::make_unique<TUserSymbol>(name, writtenName));
  // A symbol's number is its vector index, which stays stable as more symbols are appended.
  return static_cast<int32_t>(Items_.size()) - 1;
}

TUserSymbol* TUserSymbolList::Get(int32_t number) const {
  if (number < 0 || number >= Count()) return nullptr;
  return Items_[static_cast<size_t>(number)].get();
}

void TUserSymbolList::Put(int32_t number, std::unique_ptr<TUserSymbol> symbol) {
  if (number < 0 || number >= Count()) return;
  // Replacing destroys the old symbol, whose destructor clears its items' pointers back to it.
  Items_[static_cast<size_t>(number)] = std::move(symbol);
}
