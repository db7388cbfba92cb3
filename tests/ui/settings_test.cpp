/*
 * Tests the UI settings helpers: the configuration file's round trip and location, song header
 * edits (name, master volume, flags), pattern clearing, the unused-instrument list, time and level
 * texts, song file kinds and saving. Tests that touch the disk work in their own temporary folder
 * from TempFolder and remove it at the end. Song tests use TSongFixture, which creates an engine
 * at 44,100 Hz for each test and destroys it before freeing the instance.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "engine/engine_lifecycle.h"
#include "ui/main_config.h"
#include "ui/song_file.h"
#include "ui/song_settings.h"
#include "ui/update_step.h"

namespace fs = std::filesystem;

namespace {

// The process id in the folder name keeps concurrent test runs apart, and remove_all first clears
// whatever an earlier aborted run left there.
fs::path TempFolder(const char* name) {
  fs::path folder = fs::temp_directory_path() / (std::string("jovra_ui_") + name + "_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  // Reads the whole file; a missing file gives an empty string because the stream starts in a
  // failed state.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Config, RoundTripsAndKeepsCurrentValuesForMissingKeys) {
  const fs::path folder = TempFolder("config");
  const std::string file = (folder / "jovratracker.ini").string();
  TMainConfig fresh;
  LoadConfig(file, fresh);  // no file: nothing changes, QWERTY on a first start
  EXPECT_EQ(fresh.KeyboardType, 0);
  EXPECT_EQ(fresh.FontName, "Courier New");

  TMainConfig written;
  written.KeyboardType = 2;
  written.FontName = "DejaVu Sans Mono";
  written.FontSize = 13;
  written.FontStyles = 5;
  written.PatternFontSize = 22;
  ASSERT_TRUE(SaveConfig(file, written));
  const std::string text = ReadText(file);
  // The saved text puts each key on the line right after its section header, with no blank line
  // between them.
  EXPECT_NE(text.find("[keyboard]\ntype=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("fontname=DejaVu Sans Mono\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[patterneditor]\nfontsize=22\n"), std::string::npos) << text;
  TMainConfig read;
  LoadConfig(file, read);
  EXPECT_EQ(read.KeyboardType, 2);
  EXPECT_EQ(read.FontName, "DejaVu Sans Mono");
  EXPECT_EQ(read.FontSize, 13);
  EXPECT_EQ(read.FontStyles, 5);
  EXPECT_EQ(read.PatternFontSize, 22);

  // Only some keys, one of them unreadable, and a section of someone else.
  std::ofstream(file) << "[Keyboard]\nType=1\n[codeeditor]\nfontsize=big\n[other]\nkeep=this\n";
  // partial starts as a copy of written, so keys absent from the file and the unparsable
  // fontsize=big keep written's values, while "[Keyboard]" and "Type" in mixed case still set
  // KeyboardType to 1.
  TMainConfig partial = written;
  LoadConfig(file, partial);
  EXPECT_EQ(partial.KeyboardType, 1);
  EXPECT_EQ(partial.FontSize, 13);
  EXPECT_EQ(partial.FontName, "DejaVu Sans Mono");
  EXPECT_EQ(partial.PatternFontSize, 22);
  ASSERT_TRUE(SaveConfig(file, partial));
  // Saving keeps the foreign [other] section that LoadConfig read but does not use.
  EXPECT_NE(ReadText(file).find("keep=this"), std::string::npos);
  fs::remove_all(folder);
}

TEST(Config, LivesBesideTheProgramOrInTheUserConfigurationFolder) {
  const fs::path folder = TempFolder("configpath");
  // When the program's own folder can take the file, the name is the program path plus ".ini".
  EXPECT_EQ(ConfigFileName((folder / "jovratracker").string()), (folder / "jovratracker.ini").string());
  ::setenv("XDG_CONFIG_HOME", (folder / "xdg").c_str(), 1);
  // A folder that cannot take the file (here: one that does not exist).
  EXPECT_EQ(ConfigFileName("/nonexistent-jovra/bin/jovratracker"),
            (folder / "xdg" / "jovratracker" / "jovratracker.ini").string());
  // ConfigFileName creates the per-user folder itself, not just the name.
  EXPECT_TRUE(fs::is_directory(folder / "xdg" / "jovratracker"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", folder.c_str(), 1);
  // Without XDG_CONFIG_HOME, the fallback is $HOME/.config.
  EXPECT_EQ(ConfigFileName("/nonexistent-jovra/bin/jovratracker"),
            (folder / ".config" / "jovratracker" / "jovratracker.ini").string());
  fs::remove_all(folder);
}

struct TSongFixture : testing::Test {
  PJovraTrackerInstance Song = AllocateJovraTrackerInstance();
  // The engine is destroyed before the instance is freed, the reverse of setup.
  TSongFixture() { EngineCreate(Song, 44100); }
  ~TSongFixture() override {
    EngineDestroy(Song);
    FreeJovraTrackerInstance(Song);
  }
};

TEST_F(TSongFixture, SongNameIsLimitedToTheBytesOfItsField) {
  const std::string name26(26, 'x');
  // Of the 28 bytes given, only the first 26 are kept and the remaining field bytes stay zero; the
  // change returns true and sets Modified.
  EXPECT_TRUE(SetSongName(Song, name26 + "yz"));
  EXPECT_EQ(std::string(Song->Header.Name, 26), name26);
  EXPECT_EQ(Song->Header.Name[26], 0);
  EXPECT_EQ(Song->Header.Name[27], 0);
  EXPECT_TRUE(Song->Modified);
  Song->Modified = false;
  // Setting the same name again returns false and leaves Modified alone.
  EXPECT_FALSE(SetSongName(Song, name26));
  EXPECT_FALSE(Song->Modified);
  // 13 two-byte characters fill 26 bytes; a 14th does not fit and is dropped
  // whole, and a three-byte character at byte 25 is not cut in two.
  std::string umlauts;
  for (int i = 0; i < 14; ++i) {
    umlauts += "\xC3\xA4";
  }
  SetSongName(Song, umlauts);
  EXPECT_EQ(SongNameText(Song->Header), umlauts.substr(0, 26));
  // The three-byte character would need bytes 24 to 26, but only 26 bytes fit, so it is dropped
  // whole and only the 24 'a' bytes remain.
  SetSongName(Song, std::string(24, 'a') + "\xE2\x82\xAC");
  EXPECT_EQ(SongNameText(Song->Header), std::string(24, 'a'));
  SetSongName(Song, "");
  for (char c : Song->Header.Name) {
    ASSERT_EQ(c, 0);
  }
  std::memcpy(Song->Header.Name, "Title \x01 ", 8);
  // The control byte and the spaces around it do not appear in the text.
  EXPECT_EQ(SongNameText(Song->Header), "Title");
}

TEST_F(TSongFixture, MasterVolumeKeepsTheStereoBitAndFlagsMapToTheirBits) {
  // Bit 7 is kept apart from the volume: 0x80 | 48, set to 64, gives 0x80 | 0x40 = 0xC0; flag 7
  // clears that bit, leaving 0x40.
  Song->Header.MasterVolume = 0x80 | 48;
  EXPECT_TRUE(SetMasterVolume(Song, 64));
  EXPECT_EQ(Song->Header.MasterVolume, 0xC0);
  EXPECT_TRUE(SetSongFlag(Song, 7, false));
  EXPECT_EQ(Song->Header.MasterVolume, 0x40);
  EXPECT_FALSE(SetSongFlag(Song, 7, false));
  Song->Header.Flags = 0;
  EXPECT_TRUE(SetSongFlag(Song, 4, true));
  EXPECT_TRUE(SetSongFlag(Song, 6, true));
  // Flags 4 and 6 set bits 0x10 and 0x40, together 0x50.
  EXPECT_EQ(Song->Header.Flags, 0x50);
  EXPECT_TRUE(SongFlag(Song->Header, 4));
  EXPECT_FALSE(SongFlag(Song->Header, 0));
}

TEST_F(TSongFixture, ClearEmptiesAPatternWithoutMarkingTheSongModified) {
  Song->Patterns[3][10][5] = {48, 1, 32, 1, 6};
  Song->Playing = true;
  Song->Modified = false;
  // An out-of-range pattern is refused without touching playback; a valid clear stops playback but
  // does not mark the song modified.
  EXPECT_FALSE(ClearPattern(Song, 254));
  EXPECT_TRUE(Song->Playing);
  EXPECT_TRUE(ClearPattern(Song, 3));
  EXPECT_FALSE(Song->Playing);
  EXPECT_FALSE(Song->Modified);
  EXPECT_EQ(Song->Patterns[3][10][5].Note, JovraNoteNone);
  EXPECT_EQ(Song->Patterns[3][10][5].Volume, JovraVolumeNone);
  EXPECT_EQ(Song->Patterns[3][10][5].Instrument, 0);
}

TEST_F(TSongFixture, UnusedInstrumentsCountOnlyOrderedPatterns) {
  // Every order slot starts as the end marker, so the order list is just 0, skip, 2.
  std::memset(Song->Orders, JovraOrderEnd, sizeof Song->Orders);
  Song->Orders[0] = 0;
  Song->Orders[1] = JovraOrderSkip;
  Song->Orders[2] = 2;
  Song->Instruments[1].Header.InstrumentType = JovraInstrumentSample;
  Song->Instruments[3].Header.InstrumentType = JovraInstrumentCode;
  Song->Instruments[5].Header.InstrumentType = JovraInstrumentSynthSample;
  Song->Instruments[7].Header.InstrumentType = 2;
  // The instrument with raw type 2 is not listed, only those with the three named types; each
  // number is followed by ", ".
  EXPECT_EQ(FindUnusedInstrumentsText(Song), "1, 3, 5, ");
  Song->Patterns[2][63][31].Instrument = 3;
  Song->Patterns[1][0][0].Instrument = 1;  // pattern 1 is not in the order list
  // Instrument 3, now used in ordered pattern 2, drops out; instrument 1 stays, since its only use
  // is in unordered pattern 1.
  EXPECT_EQ(FindUnusedInstrumentsText(Song), "1, 5, ");
}

TEST(SongAnalysis, LengthAndPlayTimeTexts) {
  // 185,250 × 441 / 10 = 8,169,525 frames, which is 185.25 s at 44,100 Hz, or 3:05.250.
  EXPECT_EQ(SongLengthText(int64_t{185250} * 441 / 10, 44100), "3:05.250");
  EXPECT_EQ(SongLengthText(0, 44100), "0:00.000");
  // Two hours show as 120 minutes; minutes never carry into hours.
  EXPECT_EQ(SongLengthText(int64_t{44100} * 3600 * 2, 44100), "120:00.000");
  EXPECT_EQ(PlayTimeText(75, true), "01:15");
  // 7,425 s gives "123:45"; minutes are padded to two digits, as in "01:15", but not capped.
  EXPECT_EQ(PlayTimeText(123 * 60 + 45, true), "123:45");
  EXPECT_EQ(PlayTimeText(75, false), "");
  EXPECT_EQ(DecibelText(0), "-Inf");
  EXPECT_EQ(DecibelText(1e-7), "-Inf");
  // 20·log10(0.5) ≈ -6.0206 is printed with two decimals.
  EXPECT_EQ(DecibelText(0.5), "-6.02");
  EXPECT_EQ(DecibelText(1), "0.00");
  EXPECT_EQ(FormatMeterValues({}, false), "-Inf dB\r\n-Inf dB");
  // The three flags pick among pauses of 10, 25 and 50 ms.
  EXPECT_EQ(UpdatePauseMilliseconds(true, true, false), 10);
  EXPECT_EQ(UpdatePauseMilliseconds(false, false, true), 10);
  EXPECT_EQ(UpdatePauseMilliseconds(true, false, false), 25);
  EXPECT_EQ(UpdatePauseMilliseconds(false, true, false), 50);
}

TEST(SongFileKind, MidiExtensionsInAnyCase) {
  EXPECT_EQ(ClassifySongFile("/a/song.MID"), TSongFileKind::MIDI);
  EXPECT_EQ(ClassifySongFile("song.midi"), TSongFileKind::MIDI);
  EXPECT_EQ(ClassifySongFile("x.Rmi"), TSongFileKind::MIDI);
  EXPECT_EQ(ClassifySongFile("x.s3m"), TSongFileKind::Module);
  // A bare "mid" with no dot is not taken as an extension.
  EXPECT_EQ(ClassifySongFile("mid"), TSongFileKind::Module);
  // A loaded MIDI file gets the .jtm extension; a module keeps its own name.
  EXPECT_EQ(SongFileNameAfterLoad("/a/song.MID"), "/a/song.jtm");
  EXPECT_EQ(SongFileNameAfterLoad("/a/song.s3m"), "/a/song.s3m");
}

TEST_F(TSongFixture, SaveReplacesTheFileOnlyWhenWrittenAndKeepsModifiedOtherwise) {
  const fs::path folder = TempFolder("save");
  const fs::path target = folder / "song.jtm";
  std::ofstream(target) << "previous";
  Song->Modified = true;
  std::string error;
  // A target in a folder that does not exist cannot be written.
  EXPECT_FALSE(SaveSongFile(Song, (folder / "missing" / "x.jtm").string(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Song->Modified);
  // A folder where the file should be: the rename fails, nothing is lost.
  fs::create_directories(folder / "dir.jtm" / "inner");
  // With a directory at the target, the save fails and leaves both the directory's content and the
  // other file as they were.
  EXPECT_FALSE(SaveSongFile(Song, (folder / "dir.jtm").string(), error));
  EXPECT_TRUE(Song->Modified);
  EXPECT_TRUE(fs::exists(folder / "dir.jtm" / "inner"));
  EXPECT_EQ(ReadText(target), "previous");
  ASSERT_TRUE(SaveSongFile(Song, target.string(), error)) << error;
  EXPECT_FALSE(Song->Modified);
  // Bytes 44 to 47 of a saved song hold the "JOVM" tag.
  EXPECT_EQ(ReadText(target).substr(44, 4), "JOVM");
  // No temporary file is left behind.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  // Only song.jtm counts; dir.jtm is a directory.
  EXPECT_EQ(files, 1);
  fs::remove_all(folder);
}

}  // namespace
