#include <gtest/gtest.h>

#include <string>

#include "base/zelk_stream.h"
#include "engine/midi_import.h"
#include "file_test_support.h"
#include "fresh_song.h"

namespace {

using namespace jovra_test;

// Writes a MIDI file with mido from the Python statements given (they add
// messages to `track`, or to `tracks`) and imports it.
class MIDIImport : public ::testing::Test {
 protected:
  TSongPointer Import(const std::string& body, int ticksPerBeat = 480) {
    std::string path = dir / "song.mid";
    std::string script = "import mido, sys\n"
                         "f = mido.MidiFile(ticks_per_beat=" + std::to_string(ticksPerBeat) + ")\n"
                         "track = mido.MidiTrack(); f.tracks.append(track)\n"
                         "def on(n, t=0, v=100, c=0): track.append(mido.Message('note_on', note=n, velocity=v, channel=c, time=t))\n"
                         "def off(n, t=0, c=0): track.append(mido.Message('note_off', note=n, channel=c, time=t))\n"
                         "def cc(n, v, t=0, c=0): track.append(mido.Message('control_change', control=n, value=v, channel=c, time=t))\n" +
                         body + "\nf.save(sys.argv[1])\n";
    WriteText(dir / "make.py", script);
    EXPECT_EQ(Shell(std::string(Python) + " " + (dir / "make.py") + " " + path), 0);
    auto bytes = ReadBytes(path);
    auto song = FreshSong();
    EXPECT_TRUE(ImportMIDIData(song.get(), bytes.data(), bytes.size(), 8));
    return song;
  }
  static const TJovraTrackerPatternNote& Cell(const TSongPointer& song, int row, int channel) {
    return song->Patterns[row / 64][row % 64][channel];
  }
  TScratchDir dir;
};

TEST_F(MIDIImport, NotesLandOnTheRowGridWithDelays) {
  // Division 480: the first note-on at tick 1000 puts the grid's origin at
  // 960 and lands two song ticks into row 0 (a note delay); 960 is row 0.
  auto song = Import("on(60, 960)\non(64, 40)\noff(60, 480)\noff(64, 0)");
  EXPECT_EQ(Cell(song, 0, 0).Note, 60);
  // The row's controller state: volume 100 of 127 on the MIDI volume curve.
  EXPECT_EQ(Cell(song, 0, 0).Effect, 13);
  EXPECT_EQ(Cell(song, 0, 0).EffectParameter, 40);
  EXPECT_EQ(Cell(song, 0, 1).Note, 64);
  EXPECT_EQ(Cell(song, 0, 1).Effect, 19);
  EXPECT_EQ(Cell(song, 0, 1).EffectParameter, 0xD2);
  EXPECT_EQ(Cell(song, 0, 0).Volume, 50);  // 100 / 127 * 64
  EXPECT_EQ(Cell(song, 0, 0).Instrument, 1);
  // 520 ticks after the origin: row 8, offset 2 (a note-off needs no delay).
  EXPECT_EQ(Cell(song, 8, 0).Note, JovraNoteOff);
  EXPECT_EQ(std::string(song->Instruments[1].Header.SampleName), "Acoustic Grand Piano");
  EXPECT_EQ(song->Header.InitialSpeed, 3);
  EXPECT_EQ(song->Header.InitialTempo, 120);
  EXPECT_EQ(song->Header.OrderCount, 1);
}

TEST_F(MIDIImport, VelocityZeroAndSameRowNoteOffs) {
  // A note-on of velocity 0 ends the note; an end on the row the note began
  // moves to the next row.
  auto song = Import("on(60)\non(60, 30, v=0)\non(62, 450)\noff(62, 480)");
  EXPECT_EQ(Cell(song, 0, 0).Note, 60);
  EXPECT_EQ(Cell(song, 1, 0).Note, JovraNoteOff);
  EXPECT_EQ(Cell(song, 1, 0).Volume, JovraVolumeNone);
  EXPECT_EQ(Cell(song, 8, 0).Note, 62);
  EXPECT_EQ(Cell(song, 16, 0).Note, JovraNoteOff);
}

TEST_F(MIDIImport, DrumsGetOneNamedInstrumentEach) {
  auto song = Import(
      "track.append(mido.Message('program_change', program=24, channel=1))\n"
      "on(36, c=9)\non(38, c=9)\non(60, c=1)\noff(36, 60, c=9)\noff(38, c=9)\non(36, 60, c=9)\noff(60, c=1)\noff(36, 60, c=9)");
  for (int z : {0, 1}) EXPECT_EQ(Cell(song, 0, z).Note, 48);
  EXPECT_EQ(Cell(song, 0, 2).Note, 60);
  EXPECT_EQ(std::string(song->Instruments[Cell(song, 0, 0).Instrument].Header.SampleName), "Bass Drum 1");
  EXPECT_EQ(std::string(song->Instruments[Cell(song, 0, 1).Instrument].Header.SampleName), "Acoustic Snare");
  EXPECT_EQ(std::string(song->Instruments[Cell(song, 0, 2).Instrument].Header.SampleName), "Acoustic Guitar (nylon)");
  EXPECT_EQ(Cell(song, 2, 0).Instrument, Cell(song, 0, 0).Instrument);  // the same drum again
  EXPECT_EQ(song->Instruments[1].Header.C4Speed, 8363u);
}

TEST_F(MIDIImport, TempoAndControllers) {
  // 300 beats a minute is beyond the header's range: 255 both in the header
  // and in the T command on row 0.
  auto song = Import(
      "track.append(mido.MetaMessage('set_tempo', tempo=200000))\n"
      "cc(7, 64)\non(60)\ncc(10, 0, 60)\noff(60, 60)");
  EXPECT_EQ(song->Header.InitialTempo, 255);
  EXPECT_EQ(Cell(song, 0, 1).Effect, 20);  // channel 0 holds the volume command
  EXPECT_EQ(Cell(song, 0, 1).EffectParameter, 255);
  EXPECT_EQ(Cell(song, 0, 0).Effect, 13);
  EXPECT_EQ(Cell(song, 0, 0).EffectParameter, 16);  // 64 squared on the MIDI volume curve
  EXPECT_EQ(Cell(song, 1, 0).Effect, 24);
  EXPECT_EQ(Cell(song, 1, 0).EffectParameter, 0);  // panned hard left
}

TEST_F(MIDIImport, PitchBendBecomesASlideAndRepeatedNotesReuseTheirChannel) {
  // A full bend up two semitones during row 1 is written on row 1 as F with
  // the slide spread over the row's ticks; the same note again on row 4
  // first ends the old one and then takes its channel.
  auto song = Import(
      "on(60)\ntrack.append(mido.Message('pitchwheel', pitch=8191, time=60))\n"
      "off(60, 60)\ntrack.append(mido.Message('pitchwheel', pitch=0, time=0))\non(62, 60)\non(62, 60)\noff(62, 60)");
  EXPECT_EQ(Cell(song, 1, 0).Effect, 6);
  EXPECT_EQ(Cell(song, 1, 0).EffectParameter, 16);
  EXPECT_EQ(Cell(song, 2, 0).Note, JovraNoteOff);
  EXPECT_EQ(Cell(song, 3, 0).Note, 62);
  EXPECT_EQ(Cell(song, 4, 0).Note, 62);
  EXPECT_EQ(Cell(song, 4, 1).Note, JovraNoteNone);
  EXPECT_EQ(Cell(song, 5, 0).Note, JovraNoteOff);
}

TEST_F(MIDIImport, LongSongsExtendTheOrderListButNeverIntoTheMarkers) {
  // 64 rows are 8 beats: a note in beat 100 is in pattern 12; one in beat
  // 4000 would be in pattern 500 and is dropped.
  auto song = Import("on(60)\noff(60, 480)\non(61, 480 * 99)\noff(61, 480)\non(62, 480 * 4000)\noff(62, 480)");
  EXPECT_EQ(song->Header.OrderCount, 13);
  for (int k = 0; k < 13; k++) EXPECT_EQ(song->Orders[k], k);
  EXPECT_EQ(song->Orders[13], 255);
  EXPECT_EQ(Cell(song, 800, 0).Note, 61);
}

// Hand-made byte sequences for what no MIDI library writes.
std::vector<uint8_t> Smf(std::vector<uint8_t> track, uint32_t headerLength = 6, uint16_t division = 96) {
  uint32_t n = uint32_t(track.size());
  std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, uint8_t(headerLength), 0, 0, 0, 1,
                            uint8_t(division >> 8), uint8_t(division)};
  for (uint32_t i = 6; i < headerLength; i++) f.push_back(0xEE);
  for (uint8_t b : {uint8_t('M'), uint8_t('T'), uint8_t('r'), uint8_t('k'), uint8_t(n >> 24), uint8_t(n >> 16),
                    uint8_t(n >> 8), uint8_t(n)})
    f.push_back(b);
  for (uint8_t b : track) f.push_back(b);
  return f;
}

TEST(MIDIImportBytes, RunningStatusContinuesAcrossMetaAndSysex) {
  // note on, a text meta event, a second note without a status byte, a
  // sysex, then the second note's note-on of velocity 0 without status.
  std::vector<uint8_t> track = {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 64, 100,
                                0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x30, 64, 0, 0x00, 0xFF, 0x2F, 0x00};
  auto bytes = Smf(track, 10);  // a longer header is skipped, not parsed as a track
  auto song = FreshSong();
  ASSERT_TRUE(ImportMIDIData(song.get(), bytes.data(), bytes.size(), 8));
  EXPECT_EQ(song->Patterns[0][0][0].Note, 60);
  EXPECT_EQ(song->Patterns[0][0][1].Note, 64);
  EXPECT_EQ(song->Patterns[0][4][1].Note, JovraNoteOff);
}

TEST(MIDIImportBytes, RefusesWhatIsNoMIDIFileAndSurvivesCutTracks) {
  auto song = FreshSong();
  std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0};
  EXPECT_FALSE(ImportMIDIData(song.get(), riff.data(), riff.size(), 8));
  auto zeroDivision = Smf({0x00, 0x90, 60, 100}, 6, 0);
  EXPECT_FALSE(ImportMIDIData(song.get(), zeroDivision.data(), zeroDivision.size(), 8));
  // Lengths that run past the chunk, a sysex promising a gigabyte.
  auto cut = Smf({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x84, 0x80, 0x80, 0x00, 1, 2});
  cut[21] = 0x7F;  // the track chunk claims far more bytes than there are
  EXPECT_TRUE(ImportMIDIData(song.get(), cut.data(), cut.size(), 8));
  EXPECT_EQ(song->Patterns[0][0][0].Note, 60);
}

}  // namespace

namespace {

using namespace jovra_test;

std::vector<uint8_t> Riff(const char* form, std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks) {
  std::vector<uint8_t> body = {uint8_t(form[0]), uint8_t(form[1]), uint8_t(form[2]), uint8_t(form[3])};
  for (auto& [id, data] : chunks) {
    uint32_t n = uint32_t(data.size());
    for (char c : id) body.push_back(uint8_t(c));
    for (int b = 0; b < 4; b++) body.push_back(uint8_t(n >> (8 * b)));
    for (uint8_t d : data) body.push_back(d);
    if (n & 1) body.push_back(0);
  }
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  uint32_t n = uint32_t(body.size());
  for (int b = 0; b < 4; b++) file.push_back(uint8_t(n >> (8 * b)));
  for (uint8_t d : body) file.push_back(d);
  return file;
}

TEST(MIDIImportStreams, RMIDUnwrapsItsDataChunkPastPaddedChunks) {
  std::vector<uint8_t> smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                              'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0x90, 67, 100};
  auto song = FreshSong();
  song->Patterns[5][0][0].Note = 1;  // importing starts from a fresh song
  TZelkStream rmid;
  auto bytes = Riff("RMID", {{"DISP", {1, 2, 3}}, {"data", smf}});
  rmid.Write(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(ImportRMID(song.get(), rmid));
  EXPECT_EQ(song->Patterns[0][0][0].Note, 67);
  EXPECT_EQ(song->Patterns[5][0][0].Note, JovraNoteNone);

  // Another RIFF form is no RMID file, and no MIDI file either.
  TZelkStream wave;
  auto other = Riff("WAVE", {{"data", smf}});
  wave.Write(other.data(), int64_t(other.size()));
  EXPECT_FALSE(ImportRMID(song.get(), wave));
  EXPECT_FALSE(ImportMIDI(song.get(), wave, 8));
  EXPECT_EQ(song->Patterns[0][0][0].Note, JovraNoteNone);  // a failed import leaves an empty song

  TZelkStream plain;
  plain.Write(smf.data(), int64_t(smf.size()));
  EXPECT_FALSE(ImportRMID(song.get(), plain));
  EXPECT_TRUE(ImportMIDI(song.get(), plain, 8));
  EXPECT_EQ(song->Patterns[0][0][0].Note, 67);
}

}  // namespace
