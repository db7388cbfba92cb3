/*
 * Builds the main window and runs it for its whole lifetime. The constructor creates the song
 * engine and the renderer and audio feed over it, then every menu and tab. It then loads the
 * configuration, starts audio and, optionally, the update thread; the destructor undoes these
 * steps in reverse. Every menu command, button and key handler runs through Guarded, so a thrown
 * exception becomes an error prompt instead of leaving the event loop. Key presses anywhere in the
 * window pass an application-wide event filter to FormKeyDown before the focused widget sees them.
 * Keyboard type and pattern font size are written to the configuration file as soon as they
 * change.
 */
#include "ui/form_main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "engine/engine_lifecycle.h"
#include "engine/host_functions_debug.h"
#include "ui/engine_renderer.h"
#include "ui/program_version.h"
#include "ui/song_settings.h"
#include "ui/ui_update_thread.h"

// Kept apart from the window title, which also carries the version and file name, so every prompt
// shows the same short caption.
QString ApplicationTitle() {
  return QStringLiteral("JovraTracker");
}

namespace {

// One caption per song flag; the flags list creates its rows in this order, so row i shows caption
// i.
const char* const FlagCaptions[SongFlagCount] = {
    "ST2 vibrato (not supported in >= ST3.01)",
    "ST2 tempo (not supported in >= ST3.01)  ",
    "Amiga slides (not supported in >= ST3.01)",
    "Null volume optimizations (ignored by JovraTracker)",
    "Amiga limits ",
    "Enable filter/sfx with SoundBlaster (not supported in >= ST3.01)",
    "ST3.00 volumeslides",
    "Stereo",
};

// The range is set before the value because QSpinBox clamps to its current range, which is 0 to 99
// by default: setting 125 first would leave 99.
QSpinBox* NewSpinEdit(int minimum, int maximum, int value) {
  auto* edit = new QSpinBox;
  edit->setRange(minimum, maximum);
  edit->setValue(value);
  return edit;
}

// Blank page for tabs that carry no controls of their own in this window.
QWidget* EmptyPage() {
  return new QWidget;
}

}  // namespace

// When no prompt object is passed, the default TFormPrompts is used; the output factory is kept as
// given and may be empty.
TFormMain::TFormMain(TFormMainOptions options)
    : Prompts(options.Prompts ? std::move(options.Prompts) : std::make_unique<TFormPrompts>()),
      OutputFactory(std::move(options.AudioOutput)) {
  // Needed so that dragEnterEvent and dropEvent are delivered at all.
  setAcceptDrops(true);
  // Numbers in texts and edits always use "." for decimals and "," for
  // thousands, whatever the desktop's locale says.
  QLocale::setDefault(QLocale::c());

  Version = QString::fromStdString(ProgramVersionText());
  setWindowTitle("JovraTracker - Version " + Version + " - Build date: " + QString::fromStdString(BuildDateText()));
  resize(1280, 755);

  // The engine runs at 44,100 Hz to match the output the factory opens; Modified is cleared so the
  // fresh empty song starts unmodified.
  Song = AllocateJovraTrackerInstance();
  EngineCreate(Song, 44100);
  ResetPlayer(Song);
  Song->Modified = false;
  // The feed is built over the renderer and SongLock. The renderer is therefore created first, and
  // the destructor resets it only after the feed.
  Renderer = std::make_unique<TEngineRenderer>(Song);
  AudioFeed = std::make_unique<TAudioFeed>(*Renderer, SongLock);

  BuildMenus();
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(BuildTopBar());

  PageControlBottom = new QTabWidget;
  PageControlBottom->setObjectName("PageControlBottom");
  PageControlBottom->addTab(BuildGlobalSettingsTab(), "Global settings (F12)");
  auto* instruments = new QWidget;
  auto* instrumentsLayout = new QHBoxLayout(instruments);
  InstrumentListBox = new QListWidget;
  InstrumentListBox->setFixedWidth(64);
  // Rows are labelled from 1 with two digits, "01", "02" and so on.
  for (int i = 1; i <= JovraInstrumentCount; ++i) {
    InstrumentListBox->addItem(QString::asprintf("%02d", i));
  }
  instrumentsLayout->addWidget(InstrumentListBox);
  instrumentsLayout->addWidget(EmptyPage(), 1);
  PageControlBottom->addTab(instruments, "Instruments (F4)");
  auto* channels = new QScrollArea;
  channels->setObjectName("ChannelsScrollBox");
  channels->setWidget(new QWidget);
  PageControlBottom->addTab(channels, "Channels (Ctrl+F11)");
  PageControlBottom->addTab(BuildConfigurationTab(), "Configuration (Ctrl+F12)");
  PageControlBottom->addTab(EmptyPage(), "Channel oscilloscopes (Shift+F1)");
  PageControlBottom->addTab(EmptyPage(), "Master oscilloscope (Shift+F2)");
  PageControlBottom->addTab(BuildSpectrumTab(), "Master spectrum analyzer (Shift+F3)");
  PageControlBottom->addTab(EmptyPage(), "Master signal analyzer (Shift+F4)");
  PageControlBottom->addTab(EmptyPage(), "Master spectrogram (Shift+F5)");
  PageControlBottom->addTab(BuildDebugLogTab(), "Debug log (Shift+F12)");

  PageControlMiddle = new QTabWidget;
  PageControlMiddle->setObjectName("PageControlMiddle");
  PageControlMiddle->addTab(BuildPatternsTab(), "Patterns (F2)");
  PageControlMiddle->addTab(EmptyPage(), "Global code editor (F10)");
  PageControlMiddle->addTab(EmptyPage(), "Instrument synth code editor (F11)");

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(PageControlBottom);
  splitter->addWidget(PageControlMiddle);
  // Index 1 is the middle tab widget, so extra height goes to the pattern pages rather than to the
  // bottom panels.
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);

  StatusPlayTime = new QLabel;
  StatusPlayTime->setFixedWidth(128);
  statusBar()->addWidget(StatusPlayTime);

  // Runs only after every settings widget above exists.
  ConnectSettingsControls();
  // LastTime is the first reference point from which elapsed time between updates is measured.
  Timer = std::make_unique<TMulvoHighResolutionTimer>();
  LastTime = Timer->GetTime();

  // The file name is stored before LoadConfigFile, which reads it. Loading comes after the tabs
  // are built because it sets the keyboard radio buttons and the font size edit.
  IniFileName = options.IniFileName;
  LoadConfigFile();
  // Audio starts only once the song, the renderer and the feed exist.
  StartAudio();
  // Tests can leave the thread off; when started, the thread is given this window.
  if (options.StartUpdateThread) {
    UIThread = std::make_unique<TUIUpdateThread>(*this);
    UIThread->Start();
  }
  move(0, 0);
  PageControlBottom->setCurrentIndex(0);
  // Cleared once more so that nothing done during construction leaves the new song marked as
  // changed.
  Song->Modified = false;
  // An application-wide filter sees key presses before the focused child does; eventFilter narrows
  // it to this window.
  qApp->installEventFilter(this);

  // Maximizing is deferred by 100 ms through a single-shot timer owned by the window, so it
  // happens after the constructor has returned.
  StartTimer = new QTimer(this);
  StartTimer->setSingleShot(true);
  connect(StartTimer, &QTimer::timeout, this, [this] { showMaximized(); });
  StartTimer->start(100);
}

// Teardown order matters. The key filter goes first, so no key reaches a half-destroyed window.
// The configuration is saved while Config is intact, the update thread stops before the audio it
// reads from, and audio stops before the engine is destroyed.
TFormMain::~TFormMain() {
  qApp->removeEventFilter(this);
  SaveConfigFile();
  UIThread.reset();
  StopAudio();
  Timer.reset();
  {
    // The engine is destroyed under SongLock, so it cannot happen while another holder of the lock
    // is inside the song.
    SongLock.Enter();
    EngineDestroy(Song);
    SongLock.Leave();
  }
  // The feed goes before the renderer it was built over, and the song record is freed last, after
  // both objects that read it.
  AudioFeed.reset();
  Renderer.reset();
  FreeJovraTrackerInstance(Song);
  Song = nullptr;
}

// Wraps a menu entry so its handler runs through Guarded; an empty key sequence leaves the entry
// without a shortcut.
QAction* TFormMain::AddCommand(QMenu* menu, const QString& text, const QKeySequence& shortcut,
                               const std::function<void()>& handler) {
  QAction* action = menu->addAction(text);
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    // The window previews keys itself (FormKeyDown); the menu only shows them.
    action->setShortcutContext(Qt::WidgetShortcut);
  }
  // The handler is copied into the lambda because callers pass temporaries that are gone once
  // AddCommand returns.
  connect(action, &QAction::triggered, this, [this, handler] { Guarded(handler); });
  return action;
}

// The Sound device menu holds a single checked Default entry and is kept hidden.
void TFormMain::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  AddCommand(file, "&New", QKeySequence("Ctrl+Shift+Alt+N"), [this] { New1Click(); });
  AddCommand(file, "&Open", QKeySequence("Ctrl+O"), [this] { Open1Click(); });
  AddCommand(file, "&Save", QKeySequence("Ctrl+S"), [this] { Save1Click(); });
  AddCommand(file, "Save &as", QKeySequence("Ctrl+Shift+S"), [this] { Saveas1Click(); });
  file->addSeparator();
  QMenu* wav = file->addMenu("Export as &WAV");
  wav->addAction("&Normal export");
  wav->addAction("&Loop export");
  file->addAction("Export as stripped &JTM");
  file->addAction("Export as &PAS source code file");
  file->addAction("Export as co&mpact data file ");
  file->addAction("Export as stripped &JTM with code object file");
  file->addSeparator();
  AddCommand(file, "&Find unused instruments", QKeySequence("Ctrl+Alt+L"), [this] { FindUnusedInstrumentsClick(); });
  AddCommand(file, "Calculate &length", QKeySequence("Ctrl+L"), [this] { CalculateLength1Click(); });
  QAction* compressed = file->addAction("Calc&ulate stripped JTM compressed size");
  compressed->setShortcut(QKeySequence("Ctrl+Shift+L"));
  compressed->setShortcutContext(Qt::WidgetShortcut);
  file->addSeparator();
  AddCommand(file, "Exit", QKeySequence("Alt+F4"), [this] { Exit1Click(); });

  QMenu* player = menuBar()->addMenu("Player");
  AddCommand(player, "&Play", QKeySequence(Qt::Key_F5), [this] { Play1Click(); });
  AddCommand(player, "P&lay Pattern", QKeySequence(Qt::Key_F6), [this] { PlayPattern1Click(); });
  AddCommand(player, "Play &at", QKeySequence(Qt::Key_F7), [this] { Playat1Click(); });
  AddCommand(player, "&Stop", QKeySequence(Qt::Key_F8), [this] { Stop1Click(); });
  AddCommand(player, "&Reset sound device", QKeySequence("Ctrl+F8"), [this] { ResetSoundDevice1Click(); });

  QMenu* device = menuBar()->addMenu("Sound device");
  QAction* defaultDevice = device->addAction("Default");
  defaultDevice->setCheckable(true);
  defaultDevice->setChecked(true);
  device->menuAction()->setVisible(false);

  QMenu* help = menuBar()->addMenu("&Help");
  AddCommand(help, "&Help", QKeySequence(Qt::Key_F1), [this] { Help2Click(); });
}

// The top buttons repeat the File and Player commands, and the peak meter label sits at the right,
// after a stretch.
QWidget* TFormMain::BuildTopBar() {
  auto* bar = new QWidget;
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  const std::pair<const char*, std::function<void()>> buttons[] = {
      {"New", [this] { New1Click(); }},         {"Open", [this] { Open1Click(); }},
      {"Save", [this] { Save1Click(); }},       {"Save as", [this] { Saveas1Click(); }},
      {"Play", [this] { Play1Click(); }},       {"Play pattern", [this] { PlayPattern1Click(); }},
      {"Play at", [this] { Playat1Click(); }},  {"Stop", [this] { Stop1Click(); }},
      {"Exit", [this] { Exit1Click(); }},
  };
  for (const auto& [caption, handler] : buttons) {
    auto* button = new QPushButton(caption);
    // NoFocus keeps a click from taking keyboard focus away from the widget being edited.
    button->setFocusPolicy(Qt::NoFocus);
    // The init-capture copies the handler, since the buttons array is local and is gone once this
    // method returns.
    connect(button, &QPushButton::clicked, this, [this, handler = handler] { Guarded(handler); });
    layout->addWidget(button);
  }
  layout->addStretch(1);
  // Starts at -Inf dB, the reading for silence.
  PeakMeterLabel = new QLabel("-Inf dB");
  PeakMeterLabel->setObjectName("PeakMeterLabel");
  PeakMeterLabel->setMinimumWidth(96);
  layout->addWidget(PeakMeterLabel);
  return bar;
}

// The song-wide edits sit on the left, the flags list in the middle and the format choice on the
// right.
QWidget* TFormMain::BuildGlobalSettingsTab() {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  auto* form = new QFormLayout;
  SpinEditInitialSpeed = NewSpinEdit(1, 255, 6);
  SpinEditInitialTempo = NewSpinEdit(32, 255, 125);
  SpinEditMasterVolume = NewSpinEdit(16, 127, 48);
  SpinEditGlobalVolume = NewSpinEdit(1, 128, 128);
  EditTrackName = new QLineEdit;
  EditTrackName->setMaxLength(SongNameMaxBytes);
  form->addRow("Name", EditTrackName);
  form->addRow("Initial speed", SpinEditInitialSpeed);
  form->addRow("Initial tempo", SpinEditInitialTempo);
  form->addRow("Master volume", SpinEditMasterVolume);
  form->addRow("Global volume", SpinEditGlobalVolume);
  layout->addLayout(form);

  // Every flag row is user-checkable and starts unchecked.
  CheckListBoxFlags = new QListWidget;
  for (const char* caption : FlagCaptions) {
    auto* item = new QListWidgetItem(caption, CheckListBoxFlags);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  layout->addWidget(CheckListBoxFlags, 1);

  auto* formatBox = new QGroupBox("Format");
  auto* formatLayout = new QVBoxLayout(formatBox);
  // Button ids are 0 for S3M and 1 for JTM; RadioGroupFormatClick treats id 1 as the extended
  // format.
  RadioGroupFormat = new QButtonGroup(this);
  const char* const formats[] = {"S3M", "JTM (JovraTracker)"};
  for (int i = 0; i < 2; ++i) {
    auto* radio = new QRadioButton(formats[i]);
    RadioGroupFormat->addButton(radio, i);
    formatLayout->addWidget(radio);
  }
  formatLayout->addStretch(1);
  layout->addWidget(formatBox);
  return page;
}

QWidget* TFormMain::BuildConfigurationTab() {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  auto* box = new QGroupBox("Keyboard type");
  box->setObjectName("KeyboardRadioGroup");
  auto* boxLayout = new QVBoxLayout(box);
  // Ids 0 to 2 are the keyboard types, the same range LoadConfigFile enforces on
  // Config.KeyboardType.
  KeyboardRadioGroup = new QButtonGroup(this);
  const char* const layouts[] = {"QWERTY", "QWERTZ", "AZERTY"};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(layouts[i]);
    KeyboardRadioGroup->addButton(radio, i);
    boxLayout->addWidget(radio);
  }
  layout->addWidget(box);
  layout->addStretch(1);
  return page;
}

// The four limit edits are not kept in members. Their frequency range runs from 21 Hz up to 22,050
// Hz, half the 44,100 Hz rate, and their defaults span -96 dB to 12 dB.
QWidget* TFormMain::BuildSpectrumTab() {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  auto* limits = new QFormLayout;
  limits->addRow("Lowest Hz", NewSpinEdit(21, 22050, 21));
  limits->addRow("Highest Hz", NewSpinEdit(21, 22050, 22050));
  limits->addRow("Upper dB", NewSpinEdit(-200, 200, 12));
  limits->addRow("Lower dB", NewSpinEdit(-200, 200, -96));
  layout->addLayout(limits);
  layout->addStretch(1);
  return page;
}

QWidget* TFormMain::BuildDebugLogTab() {
  DebugLog = new QPlainTextEdit;
  DebugLog->setReadOnly(true);
  // ActionsContextMenu turns the widget's actions into its right-click menu, so the Clear action
  // added below appears there.
  DebugLog->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* clear = new QAction("&Clear", DebugLog);
  clear->setShortcut(QKeySequence("Ctrl+R"));
  // WidgetShortcut limits Ctrl+R to times when the log has focus.
  clear->setShortcutContext(Qt::WidgetShortcut);
  connect(clear, &QAction::triggered, DebugLog, &QPlainTextEdit::clear);
  DebugLog->addAction(clear);
  return DebugLog;
}

// The order and pattern panels are plain named widgets; the row scroll bar has one position per
// pattern row, from 0 to JovraRowsPerPattern - 1.
QWidget* TFormMain::BuildPatternsTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* toolbar = new QHBoxLayout;
  RowHighlightMinorEdit = NewSpinEdit(0, 63, 4);
  RowHighlightMajorEdit = NewSpinEdit(0, 63, 16);
  OctaveEdit = NewSpinEdit(0, 8, 3);
  CheckBoxFollowSong = new QCheckBox("Follow song");
  SpinEditPatternEditorFontSize = NewSpinEdit(6, 512, 16);
  toolbar->addWidget(new QLabel("Minor"));
  toolbar->addWidget(RowHighlightMinorEdit);
  toolbar->addWidget(new QLabel("Major"));
  toolbar->addWidget(RowHighlightMajorEdit);
  toolbar->addWidget(new QLabel("Octave"));
  toolbar->addWidget(OctaveEdit);
  toolbar->addWidget(CheckBoxFollowSong);
  toolbar->addWidget(new QLabel("Font size "));
  toolbar->addWidget(SpinEditPatternEditorFontSize);
  const std::pair<const char*, std::function<void()>> buttons[] = {
      {"Mark all", [] {}},
      {"Unmark all", [] {}},
      {"Clear", [this] { ClearButtonClick(); }},
  };
  for (const auto& [caption, handler] : buttons) {
    auto* button = new QPushButton(caption);
    // Each toolbar button runs its handler through Guarded, copied into the lambda as in the top
    // bar.
    connect(button, &QPushButton::clicked, this, [this, handler = handler] { Guarded(handler); });
    toolbar->addWidget(button);
  }
  toolbar->addStretch(1);
  layout->addLayout(toolbar);

  auto* body = new QHBoxLayout;
  auto* orderPanel = new QWidget;
  orderPanel->setObjectName("OrderPanel");
  orderPanel->setFixedWidth(72);
  body->addWidget(orderPanel);
  auto* patternArea = new QVBoxLayout;
  auto* patternRow = new QHBoxLayout;
  auto* patternPanel = new QWidget;
  patternPanel->setObjectName("PatternPanel");
  patternRow->addWidget(patternPanel, 1);
  RowScrollBar = new QScrollBar(Qt::Vertical);
  RowScrollBar->setRange(0, JovraRowsPerPattern - 1);
  patternRow->addWidget(RowScrollBar);
  patternArea->addLayout(patternRow, 1);
  ChannelScrollBar = new QScrollBar(Qt::Horizontal);
  ChannelScrollBar->setRange(0, 17);
  patternArea->addWidget(ChannelScrollBar);
  body->addLayout(patternArea, 1);
  layout->addLayout(body, 1);
  return page;
}

// Catches everything, so no exception unwinds through Qt's event handling. A std::exception shows
// its own message, and any other thrown value shows a fixed text.
void TFormMain::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    Prompts->ShowError(this, ApplicationTitle(), QString::fromStdString(error.what()));
  } catch (...) {
    Prompts->ShowError(this, ApplicationTitle(), "An unexpected error occurred.");
  }
}

void TFormMain::LoadConfigFile() {
  // LoadConfig fills Config from the file named by IniFileName.
  LoadConfig(IniFileName, Config);
  // An out-of-range keyboard type, such as 5 or -1, falls back to 0, QWERTY.
  if (Config.KeyboardType < 0 || Config.KeyboardType > 2) {
    Config.KeyboardType = 0;
  }
  // button() returns null for an id with no button, so the check guards the call.
  if (QAbstractButton* button = KeyboardRadioGroup->button(Config.KeyboardType)) {
    button->setChecked(true);
  }
  SpinEditPatternEditorFontSize->setValue(Config.PatternFontSize);
}

void TFormMain::SaveConfigFile() {
  // An empty file name means the configuration is never written, as when a window is built without
  // one.
  if (!IniFileName.empty()) {
    SaveConfig(IniFileName, Config);
  }
}

void TFormMain::KeyboardRadioGroupClick(int index) {
  // Each keyboard change is saved at once rather than only on exit.
  Config.KeyboardType = index;
  SaveConfigFile();
}

void TFormMain::SpinEditPatternEditorFontSizeChange(int value) {
  // The comparison skips the write when the edit merely shows the stored size, as after
  // LoadConfigFile copies Config.PatternFontSize into it.
  if (value != Config.PatternFontSize) {
    Config.PatternFontSize = value;
    SaveConfigFile();
  }
}

// An unmodified song closes without a question. For a modified song, playback stops first and the
// answer decides. If the handler throws, close stays true and the window still closes after the
// error is shown.
void TFormMain::closeEvent(QCloseEvent* event) {
  bool close = true;
  Guarded([&] {
    if (Song->Modified) {
      Stop1Click();
      close = Prompts->AskYesNo(this, ApplicationTitle(), "Want you really close this track without to save?");
    }
  });
  if (close) {
    event->accept();
  } else {
    event->ignore();
  }
}

// Each show selects the first instrument and refreshes the panels; only the first show clears
// Modified, after that refresh.
void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  InstrumentListBox->setCurrentRow(0);
  RefreshUI();
  if (FirstShow) {
    FirstShow = false;
    Song->Modified = false;
  }
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that carry URLs are accepted; any other drag is refused and produces no drop.
  if (event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
  }
}

void TFormMain::dropEvent(QDropEvent* event) {
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls()) {
    // Remote URLs are skipped, so only local paths reach FormDropFiles, which loads the first one.
    if (url.isLocalFile()) {
      files << url.toLocalFile();
    }
  }
  event->acceptProposedAction();
  Guarded([&] { FormDropFiles(files); });
}

// Handles key presses for every widget inside this window, but not for dialogs or other top-level
// windows. A handled key is consumed. An unhandled key, or one whose handler threw, continues to
// normal processing.
bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == this) {
      auto* key = static_cast<QKeyEvent*>(event);
      bool handled = false;
      Guarded([&] { handled = FormKeyDown(key->key(), key->modifiers()); });
      if (handled) {
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFormMain::Help2Click() {
  // Without a help window set, the command does nothing.
  if (HelpWindow != nullptr) {
    HelpWindow->show();
    HelpWindow->raise();
  }
}

void TFormMain::Exit1Click() {
  // Goes through close() so that closeEvent asks about unsaved changes.
  close();
}

void TFormMain::AppendDebugLine(const TCodeDebugMessage& message) {
  DebugLog->appendPlainText(QString::fromStdString(CodeDebugMessageText(message)));
}

// The signed value is kept as its 32-bit pattern, so -1 becomes 0xFFFFFFFF; the Int kind marks how
// it is to be read.
void TFormMain::DebugIntMessage(int32_t value) {
  TCodeDebugMessage message;
  message.Kind = TCodeDebugKind::Int;
  message.Value = static_cast<uint32_t>(value);
  AppendDebugLine(message);
}

// The float arrives as its raw bits and is stored unchanged under the Float kind.
void TFormMain::DebugFloatMessage(uint32_t bits) {
  TCodeDebugMessage message;
  message.Kind = TCodeDebugKind::Float;
  message.Value = bits;
  AppendDebugLine(message);
}
