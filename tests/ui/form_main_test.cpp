/*
 * Drives TFormMain in a real QApplication with scripted dialogs and a hand-cranked audio output.
 * Each test gets its own temporary folder holding a generated S3M module and the configuration
 * file, and opens the form through Open. Because the update thread is not started, tests call
 * handlers and DoUpdate directly. The prompts record every question, message, error and save
 * dialog, so tests can check what the user would have seen. The sinc table is set up once around
 * all tests.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/host_functions_debug.h"
#include "engine/sinc_table.h"
#include "ui/application_windows.h"
#include "ui/form_main.h"
#include "ui/song_settings.h"

namespace fs = std::filesystem;

namespace {

// Answers the window's questions from a script and records what was asked.
class TScriptedPrompts : public TFormPrompts {
public:
  // Shared with the fixture: tests set the answers before a handler runs and read the record
  // afterwards.
  struct TLog {
    std::vector<std::string> Questions;
    std::vector<std::string> Messages;
    std::vector<std::string> Errors;
    int SaveDialogs = 0;
    bool Answer = true;
    QString SaveName;
    QString OpenName;
  };
  explicit TScriptedPrompts(TLog& log) : Log(log) {}

  bool AskYesNo(QWidget*, const QString&, const QString& text) override {
    Log.Questions.push_back(text.toStdString());
    // Every yes/no question gets the same scripted answer.
    return Log.Answer;
  }
  void ShowInformation(QWidget*, const QString&, const QString& text) override {
    Log.Messages.push_back(text.toStdString());
  }
  void ShowError(QWidget*, const QString&, const QString& text) override { Log.Errors.push_back(text.toStdString()); }
  QString AskOpenFileName(QWidget*, const QString&) override { return Log.OpenName; }
  // Counts each save dialog, so tests can tell whether saving asked for a name.
  QString AskSaveFileName(QWidget*, const QString&, const QString&, const QString&) override {
    ++Log.SaveDialogs;
    return Log.SaveName;
  }

private:
  // Held by reference, so the log must outlive the prompts, which the form owns.
  TLog& Log;
};

// Hands the fill routine to the test, which plays blocks itself.
class TManualOutput : public TAudioOutputPort {
public:
  // Heard points at the fixture's counter, which the test sets to choose the play position the
  // form sees.
  TManualOutput(TAudioFillCallback fill, void* data, int64_t* heard) : Fill(fill), Data(data), Heard(heard) {}
  void Start() override {}
  void Play() override {}
  void Pause() override {}
  void Stop() override {}
  void SetPosition(int64_t position) override { Rendered = position; }
  // Locking does nothing, since fills only happen on the test's thread through RenderBlock.
  void Lock() override {}
  void Unlock() override {}
  int64_t GetPlayPosition() const override { return *Heard; }

  // Renders 2048 stereo frames at the current output position and moves the position on; the
  // samples are discarded.
  void RenderBlock() {
    std::vector<int16_t> samples(2048 * 2);
    Fill(Data, samples.data(), 2048, Rendered);
    Rendered += 2048;
  }

  TAudioFillCallback Fill;
  void* Data;
  int64_t* Heard;
  int64_t Rendered = 0;
};

// Sets up the sinc table before the first test and frees it after the last.
class TSincTables : public testing::Environment {
public:
  void SetUp() override { InitSincTable(); }
  void TearDown() override { FreeSincTable(); }
};
// Registered during static initialisation; Google Test takes ownership of the environment.
const auto* const SincTables = testing::AddGlobalTestEnvironment(new TSincTables);

struct TFormFixture : testing::Test {
  static void SetUpTestSuite() {
    // argc and argv are static because QApplication keeps referring to them for its whole life.
    // The application is created once and reused by every test.
    static int argc = 1;
    static char name[] = "form_main_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
      new QApplication(argc, argv);
    }
  }

  TFormFixture() {
    // The pid and test name keep the folders of parallel runs and separate tests apart; any
    // leftover folder is removed first.
    Folder = fs::temp_directory_path() / ("jovra_form_" + std::to_string(::getpid()) + "_" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    Module = Folder / "test.s3m";
    // The module is generated fresh for each test; if the script fails, the fixture's construction
    // throws.
    const std::string command = "/usr/bin/python3 " JOVRA_TEST_DATA_DIR "/make_s3m.py " + Module.string();
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("make_s3m.py failed");
    }
  }
  ~TFormFixture() override {
    // The form is destroyed first because it writes its configuration file on destruction, and
    // that must happen before the folder is removed.
    Form.reset();
    fs::remove_all(Folder);
  }

  TFormMain& Open(bool withOutput = false) {
    TFormMainOptions options;
    options.IniFileName = (Folder / "jovratracker.ini").string();
    options.Prompts = std::make_unique<TScriptedPrompts>(Log);
    // Without the update thread, tests call DoUpdate themselves.
    options.StartUpdateThread = false;
    if (withOutput) {
      // The form creates its output through this factory and owns it; the test keeps a raw pointer
      // to it.
      options.AudioOutput = [this](TAudioFillCallback fill, void* data) {
        auto output = std::make_unique<TManualOutput>(fill, data, &Heard);
        Output = output.get();
        return output;
      };
    }
    Form = std::make_unique<TFormMain>(std::move(options));
    Form->show();
    // Lets Qt finish showing the window before the test goes on.
    QApplication::processEvents();
    return *Form;
  }

  fs::path Folder;
  fs::path Module;
  TScriptedPrompts::TLog Log;
  std::unique_ptr<TFormMain> Form;
  TManualOutput* Output = nullptr;
  int64_t Heard = 0;
};

QStringList TabCaptions(const QTabWidget* tabs) {
  QStringList captions;
  for (int i = 0; i < tabs->count(); ++i) {
    captions << tabs->tabText(i);
  }
  return captions;
}

TEST_F(TFormFixture, BuildsWithItsCaptionMenusAndTabs) {
  TFormMain& form = Open();
  EXPECT_TRUE(QRegularExpression("^JovraTracker - Version 1\\.00 - Build date: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                  .match(form.windowTitle())
                  .hasMatch())
      << form.windowTitle().toStdString();
  QStringList menus;
  for (QAction* action : form.menuBar()->actions()) {
    menus << action->text();
  }
  EXPECT_EQ(menus, QStringList({"&File", "Player", "Sound device", "&Help"}));
  // The sound device menu exists but is hidden.
  EXPECT_FALSE(form.menuBar()->actions()[2]->isVisible());
  QStringList fileEntries;
  for (QAction* action : form.menuBar()->actions()[0]->menu()->actions()) {
    if (!action->isSeparator()) {
      fileEntries << action->text();
    }
  }
  // The compact data file entry's caption ends in a space.
  EXPECT_EQ(fileEntries, QStringList({"&New", "&Open", "&Save", "Save &as", "Export as &WAV", "Export as stripped &JTM",
                                      "Export as &PAS source code file", "Export as co&mpact data file ",
                                      "Export as stripped &JTM with code object file", "&Find unused instruments",
                                      "Calculate &length", "Calc&ulate stripped JTM compressed size", "Exit"}));
  EXPECT_EQ(TabCaptions(form.PageControlBottom),
            QStringList({"Global settings (F12)", "Instruments (F4)", "Channels (Ctrl+F11)", "Configuration (Ctrl+F12)",
                         "Channel oscilloscopes (Shift+F1)", "Master oscilloscope (Shift+F2)",
                         "Master spectrum analyzer (Shift+F3)", "Master signal analyzer (Shift+F4)",
                         "Master spectrogram (Shift+F5)", "Debug log (Shift+F12)"}));
  EXPECT_EQ(TabCaptions(form.PageControlMiddle),
            QStringList({"Patterns (F2)", "Global code editor (F10)", "Instrument synth code editor (F11)"}));
  EXPECT_EQ(form.PeakMeterLabel->text(), "-Inf dB");
  // One entry per instrument, numbered 1 to 99.
  EXPECT_EQ(form.InstrumentListBox->count(), 99);
  EXPECT_EQ(form.InstrumentListBox->item(98)->text(), "99");
  EXPECT_EQ(form.PageControlBottom->currentIndex(), 0);
  // A first start without a configuration file uses QWERTY and writes it.
  EXPECT_TRUE(form.KeyboardRadioGroup->button(0)->isChecked());
  // Destroying the form writes the configuration file that is read below.
  Form.reset();
  std::ifstream ini(Folder / "jovratracker.ini");
  const std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(text.find("[keyboard]\ntype=0\n"), std::string::npos) << text;
}

TEST_F(TFormFixture, HotKeysSwitchTabsAndCtrlF1DoesNothing) {
  TFormMain& form = Open();
  // Shift+F12 selects the debug log tab, index 9, and Ctrl+F12 the configuration tab, index 3;
  // Ctrl+F1 is consumed without changing tabs.
  EXPECT_TRUE(form.FormKeyDown(Qt::Key_F12, Qt::ShiftModifier));
  EXPECT_EQ(form.PageControlBottom->currentIndex(), 9);
  EXPECT_TRUE(form.FormKeyDown(Qt::Key_F12, Qt::ControlModifier));
  EXPECT_EQ(form.PageControlBottom->currentIndex(), 3);
  EXPECT_TRUE(form.FormKeyDown(Qt::Key_F1, Qt::ControlModifier));
  EXPECT_EQ(form.PageControlBottom->currentIndex(), 3);
  EXPECT_FALSE(form.FormKeyDown(Qt::Key_F3, Qt::NoModifier));
  EXPECT_FALSE(form.FormKeyDown(Qt::Key_A, Qt::ControlModifier));
  // F5 starts playback and F8 stops it, while F3 and Ctrl+A above are not handled.
  EXPECT_TRUE(form.FormKeyDown(Qt::Key_F5, Qt::NoModifier));
  EXPECT_TRUE(form.Song->Playing);
  EXPECT_TRUE(form.FormKeyDown(Qt::Key_F8, Qt::NoModifier));
  EXPECT_FALSE(form.Song->Playing);
}

TEST_F(TFormFixture, OpeningAnS3MFillsTheSongSettings) {
  TFormMain& form = Open();
  form.LoadTrackFile(QString::fromStdString(Module.string()));
  EXPECT_EQ(form.EditTrackName->text(), "Test Song");
  EXPECT_EQ(form.SpinEditInitialSpeed->value(), 5);
  EXPECT_EQ(form.SpinEditInitialTempo->value(), 140);
  EXPECT_EQ(form.SpinEditGlobalVolume->value(), 50);
  EXPECT_EQ(form.SpinEditMasterVolume->value(), 60);
  for (int i = 0; i < SongFlagCount; ++i) {
    // Only flags 4 and 7 are set in the generated module.
    EXPECT_EQ(form.CheckListBoxFlags->item(i)->checkState() == Qt::Checked, i == 4 || i == 7) << i;
  }
  EXPECT_TRUE(form.RadioGroupFormat->button(0)->isChecked());
  EXPECT_TRUE(form.HasFileName);
  EXPECT_EQ(form.windowTitle(), "JovraTracker 1.00 - [" + QString::fromStdString(Module.string()) + "]");
  EXPECT_FALSE(form.Song->Modified);
  EXPECT_TRUE(Log.Questions.empty());
  // The settings panel writes back into the song.
  form.SpinEditMasterVolume->setValue(64);
  // 0xC0 is 64 with the top bit set as well.
  EXPECT_EQ(form.Song->Header.MasterVolume, 0xC0);
  EXPECT_TRUE(form.Song->Modified);
}

TEST_F(TFormFixture, AJunkFileGivesAnUntitledEmptySongAndSaveAsksForAName) {
  TFormMain& form = Open();
  const fs::path junk = Folder / "junk.s3m";
  std::ofstream(junk) << "this is no module at all";
  form.LoadTrackFile(QString::fromStdString(junk.string()));
  // A file that fails to load leaves an untitled, unmodified, empty song in the extended format.
  EXPECT_FALSE(form.HasFileName);
  EXPECT_EQ(form.windowTitle(), "JovraTracker 1.00");
  EXPECT_EQ(form.EditTrackName->text(), "");
  EXPECT_FALSE(form.Song->Modified);
  EXPECT_TRUE(form.Song->ExtendedFormat);
  Log.SaveName.clear();  // the dialog is cancelled
  form.Save1Click();
  EXPECT_EQ(Log.SaveDialogs, 1);
  std::ifstream in(junk);
  // With the dialog cancelled, the junk file stays as it was.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "this is no module at all");
}

TEST_F(TFormFixture, SaveAndReopenRoundTrip) {
  TFormMain& form = Open();
  form.LoadTrackFile(QString::fromStdString(Module.string()));
  form.EditTrackName->setText("Round trip");
  form.SpinEditInitialTempo->setValue(99);
  form.CheckListBoxFlags->item(6)->setCheckState(Qt::Checked);
  ASSERT_TRUE(form.Song->Modified);
  form.Save1Click();  // the name from loading: no dialog
  EXPECT_EQ(Log.SaveDialogs, 0);
  EXPECT_FALSE(form.Song->Modified);
  EXPECT_TRUE(Log.Errors.empty());

  // New gives an empty song with default settings, including tempo 125.
  form.New1Click();
  EXPECT_EQ(form.EditTrackName->text(), "");
  EXPECT_EQ(form.SpinEditInitialTempo->value(), 125);
  form.LoadTrackFile(QString::fromStdString(Module.string()));
  EXPECT_EQ(form.EditTrackName->text(), "Round trip");
  EXPECT_EQ(form.SpinEditInitialTempo->value(), 99);
  EXPECT_EQ(form.CheckListBoxFlags->item(6)->checkState(), Qt::Checked);
  // Pattern data survive the round trip as well as the header settings.
  EXPECT_EQ(form.Song->Patterns[0][0][0].Instrument, 1);

  // Save as into a folder that does not exist: an error, and still modified.
  form.SpinEditInitialSpeed->setValue(9);
  Log.SaveName = QString::fromStdString((Folder / "missing" / "x.s3m").string());
  // Guarded catches the failure and reports it through ShowError, so exactly one error is logged
  // and the song stays modified.
  form.Guarded([&] { form.Saveas1Click(); });
  EXPECT_EQ(Log.Errors.size(), 1u);
  EXPECT_TRUE(form.Song->Modified);
}

TEST_F(TFormFixture, CloseAsksOnlyForAModifiedSong) {
  TFormMain& form = Open();
  // An unmodified song closes without a question.
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(Log.Questions.empty());
  form.show();
  form.Play1Click();
  // The speed change makes the song modified while it plays.
  form.SpinEditInitialSpeed->setValue(7);
  Log.Answer = false;
  EXPECT_FALSE(form.close());
  ASSERT_EQ(Log.Questions.size(), 1u);
  EXPECT_EQ(Log.Questions[0], "Want you really close this track without to save?");
  // The answer No keeps the window open, but playback has stopped anyway.
  EXPECT_FALSE(form.Song->Playing);
  EXPECT_TRUE(form.isVisible());
  Log.Answer = true;
  EXPECT_TRUE(form.close());
}

TEST_F(TFormFixture, AFailingHandlerShowsItsErrorAndTheProgramGoesOn) {
  TFormMain& form = Open();
  form.LoadTrackFile(QString::fromStdString(Module.string()));
  // The error for the missing file names it, and the song loaded before stays in place.
  form.Guarded([&] { form.LoadTrackFile(QString::fromStdString((Folder / "absent.s3m").string())); });
  ASSERT_EQ(Log.Errors.size(), 1u);
  EXPECT_NE(Log.Errors[0].find("absent.s3m"), std::string::npos);
  EXPECT_EQ(form.EditTrackName->text(), "Test Song");
}

TEST_F(TFormFixture, PlayingAdvancesTheAudiblePositionAndThePlayTime) {
  TFormMain& form = Open(true);
  ASSERT_NE(Output, nullptr);
  form.LoadTrackFile(QString::fromStdString(Module.string()));
  form.Play1Click();
  // 2.5 s of blocks; the device plays 1.2 s behind what was rendered.
  for (int block = 0; block < 54; ++block) {
    Output->RenderBlock();
  }
  // 54 blocks of 2048 frames make 110,592 frames. 52,920 frames is 1.2 s at 44,100 Hz, which
  // leaves 57,672 frames heard.
  Heard = Output->Rendered - 52920;
  form.DoUpdate(Heard);
  // Speed 5 at tempo 140: a tick lasts 2.5 / 140 s, a row 3,937.5 frames.
  // Row 14 is heard, although rows up to 28 are rendered already.
  const int expectedRow = static_cast<int>(Heard / 3937.5);
  // 57,672 / 3,937.5 = 14.6, so row 14; the 110,592 rendered frames cover about 28 rows.
  ASSERT_EQ(expectedRow, 14);
  EXPECT_EQ(form.AudibleOrder, 0);
  EXPECT_EQ(form.AudibleRow, expectedRow);
  // 57,672 frames are about 1.3 s, shown as 00:01.
  EXPECT_EQ(form.statusBar()->findChild<QLabel*>()->text(), "00:01");
  EXPECT_GT(form.Meters.PeakLeft, 0.01);
  EXPECT_NE(form.PeakMeterLabel->text(), "-Inf dB\r\n-Inf dB");

  // Two rows later the view follows.
  Heard += 2 * 3938;
  // Rounding each row up to 3,938 frames brings the position to 65,548 frames, which is row 16.
  form.DoUpdate(Heard);
  EXPECT_EQ(form.AudibleRow, expectedRow + 2);

  // A song that is stopped shows no play time.
  form.Stop1Click();
  form.DoUpdate(Heard);
  EXPECT_EQ(form.StatusPlayTime->text(), "");
}

TEST_F(TFormFixture, DebugValuesFromRunningCodeReachTheLogInOrder) {
  TFormMain& form = Open();
  // 0xFFFFFFFF sent as an integer reads as -1, and 0x3F000000 is the bit pattern of 0.5f sent as a
  // float.
  for (uint32_t bits : {0xFFFFFFFFu, 0x3F000000u, 12345u}) {
    TCodeDebugMessage message;
    message.Kind = bits == 0x3F000000u ? TCodeDebugKind::Float : TCodeDebugKind::Int;
    message.Value = bits;
    ASSERT_TRUE(PushCodeDebugMessage(message));
  }
  form.DoUpdate(0);
  // Messages appear in push order, one per line, with floats shown to eight decimals.
  EXPECT_EQ(form.DebugLog->toPlainText(), "-1\n0.50000000\n12345");
}

TEST_F(TFormFixture, DroppingSeveralFilesLoadsTheFirstOnly) {
  TFormMain& form = Open();
  const fs::path junk = Folder / "junk.s3m";
  std::ofstream(junk) << "junk";
  // Only the module is loaded; the junk file after it is ignored.
  form.FormDropFiles({QString::fromStdString(Module.string()), QString::fromStdString(junk.string())});
  EXPECT_EQ(form.EditTrackName->text(), "Test Song");
  // A modified song asks first; No keeps it.
  form.SpinEditInitialSpeed->setValue(8);
  Log.Answer = false;
  form.FormDropFiles({QString::fromStdString(junk.string())});
  ASSERT_EQ(Log.Questions.size(), 1u);
  // The answer No keeps the modified song with its speed of 8.
  EXPECT_EQ(Log.Questions[0], "Want you really clear this track without to save?");
  EXPECT_EQ(form.EditTrackName->text(), "Test Song");
  EXPECT_EQ(form.Song->Header.InitialSpeed, 8);
}

TEST_F(TFormFixture, FormatSwitchRenamesTheFileAndSaveAsksAgain) {
  TFormMain& form = Open();
  form.LoadTrackFile(QString::fromStdString(Module.string()));
  Log.Answer = true;
  // Switching to the extended format asks one question, answered yes here. It renames the file to
  // .jtm and drops the file name, so the next save opens a dialog.
  form.RadioGroupFormatClick(1);
  EXPECT_TRUE(form.Song->ExtendedFormat);
  EXPECT_TRUE(form.Song->Modified);
  EXPECT_FALSE(form.HasFileName);
  EXPECT_TRUE(form.FileName.endsWith("test.jtm"));
  EXPECT_EQ(Log.Questions.size(), 1u);
  Log.SaveName = QString::fromStdString((Folder / "test.jtm").string());
  form.Save1Click();
  EXPECT_EQ(Log.SaveDialogs, 1);
  EXPECT_TRUE(fs::exists(Folder / "test.jtm"));
  EXPECT_FALSE(form.Song->Modified);
}

}  // namespace
