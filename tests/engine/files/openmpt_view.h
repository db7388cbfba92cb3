/*
 * Puts libopenmpt's reading of a module and a song record into one shape so that ExpectSameModule
 * can compare them. ViewFromOpenMPT loads the bytes through libopenmpt's C interface and copies
 * the orders, 64 rows of cells per pattern, the sample names and the duration, then destroys the
 * module. ViewFromSong maps the song's notes, volumes and effects into the same conventions,
 * dropping trailing end markers from the order list.
 */
#pragma once

// A module as libopenmpt reads it, next to the same view of a song record,
// so that the two can be compared field by field.

#include <libopenmpt/libopenmpt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/song_record.h"

namespace jovra_test {

// The defaulted == compares all five fields, and ExpectSameModule depends on that.
struct TCellView {
  int Note, Instrument, Volume;  // Volume -1: none
  char Effect;  // letter, '.' none
  int Parameter;
  bool operator==(const TCellView&) const = default;
};

struct TModuleView {
  // Stays false when libopenmpt rejects the bytes, and ExpectSameModule asserts on it.
  bool Loaded = false;
  std::vector<int> Orders;  // 254 skip, 255 end
  std::vector<std::vector<TCellView>> Patterns;  // [pattern][row * channels + channel]
  int Channels = 0;
  std::vector<std::string> SampleNames;
  // Filled only by ViewFromOpenMPT. ViewFromSong leaves it at 0.
  double Duration = 0;
};

// Formats a cell as note/instrument/volume/letter and parameter, for example "61/1/32/A5".
inline std::string ViewText(const TCellView& c) {
  return std::to_string(c.Note) + "/" + std::to_string(c.Instrument) + "/" + std::to_string(c.Volume) + "/" +
         c.Effect + std::to_string(c.Parameter);
}

inline TModuleView ViewFromOpenMPT(const std::vector<uint8_t>& bytes) {
  TModuleView view;
  // All optional logging, error callbacks, user data and initial controls are passed as null.
  openmpt_module* m = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr);
  if (!m) return view;
  view.Loaded = true;
  view.Channels = openmpt_module_get_num_channels(m);
  for (int o = 0; o < openmpt_module_get_num_orders(m); o++) {
    int p = openmpt_module_get_order_pattern(m, o);
    // libopenmpt marks skip and end entries as 0xFFFE and 0xFFFF. They are mapped to the song
    // record's 254 and 255.
    view.Orders.push_back(p == 0xFFFE ? 254 : p == 0xFFFF ? 255 : p);
  }
  for (int p = 0; p < openmpt_module_get_num_patterns(m); p++) {
    std::vector<TCellView> cells;
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < view.Channels; c++) {
        auto get = [&](int command) { return int(openmpt_module_get_pattern_row_channel_command(m, p, r, c, command)); };
        const char* effect = openmpt_module_format_pattern_row_channel_command(m, p, r, c, OPENMPT_MODULE_COMMAND_EFFECT);
        cells.push_back({get(OPENMPT_MODULE_COMMAND_NOTE), get(OPENMPT_MODULE_COMMAND_INSTRUMENT),
                         get(OPENMPT_MODULE_COMMAND_VOLUMEEFFECT) == 1 ? get(OPENMPT_MODULE_COMMAND_VOLUME) : -1,
                         effect && effect[0] ? effect[0] : '.', get(OPENMPT_MODULE_COMMAND_PARAMETER)});
        // Strings from libopenmpt are freed once copied.
        openmpt_free_string(effect);
      }
    view.Patterns.push_back(cells);
  }
  for (int s = 0; s < openmpt_module_get_num_samples(m); s++) {
    const char* name = openmpt_module_get_sample_name(m, s);
    view.SampleNames.push_back(name ? name : "");
    openmpt_free_string(name);
  }
  view.Duration = openmpt_module_get_duration_seconds(m);
  openmpt_module_destroy(m);
  return view;
}

// The same view of a song record, for the first `channels` pattern channels
// of the patterns 0 .. patternCount - 1.
inline TModuleView ViewFromSong(const TJovraTrackerInstance* song, int channels, int patternCount, int sampleCount) {
  TModuleView view;
  view.Loaded = true;
  view.Channels = channels;
  // Only the song's first OrderCount entries are taken.
  for (int k = 0; k < song->Header.OrderCount; k++) view.Orders.push_back(song->Orders[k]);
  // libopenmpt leaves the end markers at the end of the list out.
  while (!view.Orders.empty() && view.Orders.back() == 255) view.Orders.pop_back();
  for (int p = 0; p < patternCount; p++) {
    std::vector<TCellView> cells;
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < channels; c++) {
        const TJovraTrackerPatternNote& n = song->Patterns[p][r][c];
        // Notes 0–119 shift up by 13, so note 48 becomes 61. Cut becomes 254, off becomes 255, and
        // everything else becomes 0.
        int note = n.Note <= 119 ? n.Note + 13 : n.Note == JovraNoteCut ? 254 : n.Note == JovraNoteOff ? 255 : 0;
        // Effects 1–26 become the letters A–Z, so 1 is 'A'. Any other value becomes '.'.
        char effect = n.Effect >= 1 && n.Effect <= 26 ? char('A' + n.Effect - 1) : '.';
        cells.push_back({note, n.Instrument, n.Volume <= 64 ? n.Volume : -1, effect, n.EffectParameter});
      }
    view.Patterns.push_back(cells);
  }
  for (int s = 1; s <= sampleCount; s++)
    view.SampleNames.push_back(std::string(song->Instruments[s].Header.SampleName,
                                           strnlen(song->Instruments[s].Header.SampleName, 28)));
  return view;
}

// Compares two views and reports the first differences.
inline void ExpectSameModule(const TModuleView& expected, const TModuleView& actual) {
  ASSERT_TRUE(expected.Loaded);
  ASSERT_TRUE(actual.Loaded);
  EXPECT_EQ(expected.Orders, actual.Orders);
  EXPECT_EQ(expected.SampleNames, actual.SampleNames);
  ASSERT_EQ(expected.Patterns.size(), actual.Patterns.size());
  // Only the channels both views have are compared. Each cell is indexed with its own view's
  // channel count, because the row stride can differ.
  int channels = std::min(expected.Channels, actual.Channels);
  int reported = 0;
  for (size_t p = 0; p < expected.Patterns.size(); p++)
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < channels; c++) {
        const TCellView& e = expected.Patterns[p][size_t(r * expected.Channels + c)];
        const TCellView& a = actual.Patterns[p][size_t(r * actual.Channels + c)];
        // At most ten differences are reported. Matches and any later differences are skipped.
        if (e == a || reported >= 10) continue;
        ADD_FAILURE() << "pattern " << p << " row " << r << " channel " << c << ": " << ViewText(e) << " vs "
                      << ViewText(a);
        reported++;
      }
}

}  // namespace jovra_test
