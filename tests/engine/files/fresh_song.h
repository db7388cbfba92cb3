#pragma once

// A freshly created song record, released with everything the file readers
// may have attached to it.

#include <cstdlib>
#include <memory>

#include "engine/engine_lifecycle.h"
#include "engine/module_code_links.h"
#include "engine/song_record.h"

namespace jovra_test {

// Releases what a load attached to the instruments, leaving an empty table.
inline void ReleaseInstruments(TJovraTrackerInstance* song) {
  for (auto& instrument : song->Instruments) {
    ReleaseInstrumentSample(song, instrument);
    ReleaseInstrumentCode(song, instrument);
    instrument = TJovraTrackerInstrument{};
  }
}

struct TSongDeleter {
  void operator()(TJovraTrackerInstance* song) const {
    ReleaseInstruments(song);
    EngineDestroy(song);
    FreeJovraTrackerInstance(song);
  }
};
using TSongPointer = std::unique_ptr<TJovraTrackerInstance, TSongDeleter>;

inline TSongPointer FreshSong() {
  TJovraTrackerInstance* song = AllocateJovraTrackerInstance();
  EngineCreate(song, 44100);
  return TSongPointer(song);
}

}  // namespace jovra_test
