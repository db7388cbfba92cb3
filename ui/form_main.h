#pragma once

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/threading/mulvo_critical_section.h"
#include "base/threading/mulvo_high_resolution_timer.h"
#include "engine/song_record.h"
#include "ui/audio_feed.h"
#include "ui/audio_output_port.h"
#include "ui/buffer_info.h"
#include "ui/form_prompts.h"
#include "ui/main_config.h"
#include "ui/update_step.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QScrollBar;
class QSpinBox;
class QTabWidget;
class QTimer;
class TEngineRenderer;
struct TCodeDebugMessage;
class TUIUpdateThread;

// How a main window is built: where its configuration lives, what plays its
// sound and who answers its questions. The program passes the defaults;
// tests pass their own.
struct TFormMainOptions {
  std::string IniFileName;
  TAudioOutputFactory AudioOutput;  // empty: no sound output at all
  std::unique_ptr<TFormPrompts> Prompts;
  bool StartUpdateThread = true;
};

// The program's main window: it owns the song record and its locks, the audio
// feed and the UI update thread, and every panel shows the song from here.
class TFormMain : public QMainWindow {
  Q_OBJECT

public:
  explicit TFormMain(TFormMainOptions options);
  ~TFormMain() override;

  // The help window that Help shows (created after the main window).
  void SetHelpWindow(QWidget* help) { HelpWindow = help; }

  // Song file commands.
  void New1Click();
  void Open1Click();
  void FormDropFiles(const QStringList& fileNames);
  void LoadTrackFile(const QString& fileName);
  void Save1Click();
  void Saveas1Click();
  void RadioGroupFormatClick(int item);

  // Player commands and song analysis.
  void Play1Click();
  void PlayPattern1Click();
  void Playat1Click();
  void Stop1Click();
  void ResetSoundDevice1Click();
  void CalculateLength1Click();
  void FindUnusedInstrumentsClick();
  // True when the key was one of the window's hot keys (and is consumed).
  bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

  void RefreshUI();
  void Help2Click();
  void Exit1Click();

  // Debug values that running code sent, appended to the debug log.
  void DebugIntMessage(int32_t value);
  void DebugFloatMessage(uint32_t bits);
  // Moves what running code sent since the last step into the debug log.
  void DrainDebugMessages();

  // One update step for the given audible output position (main thread).
  void DoUpdate(int64_t audiblePosition);
  // The output position heard now, or 0 without an output; any thread.
  int64_t AudiblePosition() const;
  // What the update thread sleeps before its next step.
  int NextUpdatePause() const { return UpdatePause.load(std::memory_order_relaxed); }
  std::atomic<int32_t> UpdateBusy{0};

  // Runs a handler; an exception it throws is shown and the program goes on.
  void Guarded(const std::function<void()>& handler);

  // Read by the tests and the views.
  PJovraTrackerInstance Song = nullptr;
  TMulvoCriticalSection SongLock;
  TMulvoCriticalSection FileLoadLock;
  QString Version;
  bool HasFileName = false;
  QString FileName;  // the song's file name, as the save dialog holds it
  std::string IniFileName;
  TMainConfig Config;
  int32_t AudibleOrder = 0;
  int32_t AudibleRow = 0;
  int32_t AudibleTick = 0;
  TMeterValues Meters;
  bool MeterRMS = false;
  bool MeterDecibel = true;
  int64_t LastShownSecond = -1;
  int32_t LastShownOrder = -1;
  bool PatternShowsPlaying = true;
  bool DeviceAlive = false;
  int32_t SelectedOrder = 0;  // the order editor's selected row
  int32_t CurrentPattern = 0;  // the pattern the pattern editor shows
  int32_t Octave = 3;
  int32_t CurrentInstrument = 1;
  TBufferInfoBuffer UIBuffer{};
  TChannelOscilBuffers UIChannelOscilBuffers{};
  TEngineSnapshot CurrentTickTimeInfo{};
  TAudioFeed* Feed() const { return AudioFeed.get(); }
  TAudioOutputPort* Output() const { return AudioOutput.get(); }
  QTabWidget* PageControlBottom = nullptr;
  QTabWidget* PageControlMiddle = nullptr;
  QLabel* StatusPlayTime = nullptr;
  QLabel* PeakMeterLabel = nullptr;
  QPlainTextEdit* DebugLog = nullptr;
  QSpinBox* SpinEditInitialSpeed = nullptr;
  QSpinBox* SpinEditInitialTempo = nullptr;
  QSpinBox* SpinEditMasterVolume = nullptr;
  QSpinBox* SpinEditGlobalVolume = nullptr;
  QLineEdit* EditTrackName = nullptr;
  QListWidget* CheckListBoxFlags = nullptr;
  QButtonGroup* RadioGroupFormat = nullptr;
  QButtonGroup* KeyboardRadioGroup = nullptr;
  QSpinBox* RowHighlightMinorEdit = nullptr;
  QSpinBox* RowHighlightMajorEdit = nullptr;
  QSpinBox* OctaveEdit = nullptr;
  QCheckBox* CheckBoxFollowSong = nullptr;
  QSpinBox* SpinEditPatternEditorFontSize = nullptr;
  QScrollBar* RowScrollBar = nullptr;
  QScrollBar* ChannelScrollBar = nullptr;
  QListWidget* InstrumentListBox = nullptr;

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildMenus();
  QWidget* BuildTopBar();
  QWidget* BuildGlobalSettingsTab();
  QWidget* BuildConfigurationTab();
  QWidget* BuildPatternsTab();
  QWidget* BuildSpectrumTab();
  QWidget* BuildDebugLogTab();
  QAction* AddCommand(QMenu* menu, const QString& text, const QKeySequence& shortcut,
                      const std::function<void()>& handler);
  void ConnectSettingsControls();

  // The unsaved-song question of New, Open and drop; false cancels.
  bool AskClearSong();
  void ClearAudibleState();  // the caller holds SongLock
  void ShowPlayStart(int32_t order, int32_t row);  // the caller holds SongLock
  void SaveTo(const QString& fileName);
  void SetCaptionFileName(const QString& fileName);
  void LoadConfigFile();
  void SaveConfigFile();
  void StartAudio();
  void StopAudio();
  void ResetAudio();
  bool ViewTabShown() const;
  void AppendDebugLine(const TCodeDebugMessage& message);

  void SpinEditInitialSpeedChange(int value);
  void SpinEditInitialTempoChange(int value);
  void SpinEditMasterVolumeChange(int value);
  void SpinEditGlobalVolumeChange(int value);
  void EditTrackNameChange(const QString& text);
  void CheckListBoxFlagsClickCheck();
  void RowHighlightMinorEditChange(int value);
  void RowHighlightMajorEditChange(int value);
  void CheckBoxFollowSongClick(bool checked);
  void ClearButtonClick();
  void KeyboardRadioGroupClick(int index);
  void SpinEditPatternEditorFontSizeChange(int value);

  std::unique_ptr<TFormPrompts> Prompts;
  TAudioOutputFactory OutputFactory;
  std::unique_ptr<TEngineRenderer> Renderer;
  std::unique_ptr<TAudioFeed> AudioFeed;
  std::unique_ptr<TAudioOutputPort> AudioOutput;
  std::unique_ptr<TMulvoHighResolutionTimer> Timer;
  std::unique_ptr<TUIUpdateThread> UIThread;
  int64_t LastTime = 0;
  double DeltaSeconds = -1.0;
  std::atomic<int> UpdatePause{50};
  bool FirstShow = true;
  bool RefreshingUI = false;
  QWidget* HelpWindow = nullptr;
  QTimer* StartTimer = nullptr;
};

// The name of the application in message-box captions.
QString ApplicationTitle();
