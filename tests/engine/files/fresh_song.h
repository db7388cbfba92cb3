#pragma once

// A song record in the guest arena, laid out as a new song: every cell and
// order entry empty but order 0, default header and pannings.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/guest/arena.h"
#include "engine/module_code_links.h"
#include "engine/song_record.h"

namespace jovra_test {

struct TSongDeleter {
  void operator()(TJovraTrackerInstance* song) const {
    for (auto& instrument : song->Instruments) {
      GuestFree(instrument.SampleData);
      std::free(instrument.WRSData);
      if (instrument.CodeData) ReleaseModuleCodeData(instrument.CodeData);
    }
    if (song->CodeData) ReleaseModuleCodeData(song->CodeData);
    GuestFree(song);
  }
};
using TSongPointer = std::unique_ptr<TJovraTrackerInstance, TSongDeleter>;

inline TSongPointer FreshSong() {
  auto* song = static_cast<TJovraTrackerInstance*>(GuestAlloc(sizeof(TJovraTrackerInstance), 64));
  if (!song) return TSongPointer();
  TJovraTrackerHeader& h = song->Header;
  h.EndOfFileMarker = 0x1A;
  h.FileType = 16;
  h.OrderCount = 1;
  h.GlobalVolume = 128;
  h.InitialSpeed = 6;
  h.InitialTempo = 125;
  h.MasterVolume = 0x30 | 0x80;
  h.DefaultPanning = 0xFC;
  std::memcpy(h.Magic, "JOVM", 4);
  for (int c = 0; c < 32; c++) h.ChannelSettings[c] = uint8_t(c < 16 ? (c / 2) + (c % 2 ? 8 : 0) : c);
  song->ExtendedFormat = true;
  for (auto& pattern : song->Patterns)
    for (auto& row : pattern)
      for (auto& cell : row) cell = JovraEmptyNote;
  std::memset(song->Orders, 255, sizeof song->Orders);
  song->Orders[0] = 0;
  std::memset(song->ChannelPannings, 0xA7, sizeof song->ChannelPannings);
  song->RowHighlightMinor = 4;
  song->RowHighlightMajor = 16;
  return TSongPointer(song);
}

}  // namespace jovra_test
