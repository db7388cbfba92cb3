/*
 * Connects the song-settings widgets to handlers that write into the song under SongLock, and
 * RefreshUI copies the song back into those widgets. The two directions meet: the setValue,
 * setText and setCheckState calls in RefreshUI fire the same change signals. Each handler
 * therefore compares the new value with the song's, and only a difference writes it and marks the
 * song modified. The flag list is shielded by RefreshingUI instead. Song names are stored as bytes
 * and shown through NameText, which both directions use so their comparison matches.
 */
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>

#include "ui/form_main.h"
#include "ui/lock_hold.h"
#include "ui/song_settings.h"

namespace {

// The name field's bytes as text: UTF-8 when they are, else one character
// per byte, as older modules store it.
QString NameText(const std::string& bytes) {
  // fromUtf8 replaces invalid sequences, so the round trip fails on them. A lone byte 0xE9 comes
  // back as three different bytes, and the name is then read as Latin-1 instead.
  const QByteArray raw = QByteArray::fromStdString(bytes);
  const QString text = QString::fromUtf8(raw);
  return text.toUtf8() == raw ? text : QString::fromLatin1(raw);
}

}  // namespace

void TFormMain::ConnectSettingsControls() {
  // guard turns a member-function pointer into a slot that forwards the signal's one argument
  // through Guarded. Its generic value parameter lets one helper serve int, bool and QString
  // signals.
  auto guard = [this](auto handler) {
    return [this, handler](auto value) { Guarded([&] { (this->*handler)(value); }); };
  };
  connect(SpinEditInitialSpeed, &QSpinBox::valueChanged, this, guard(&TFormMain::SpinEditInitialSpeedChange));
  connect(SpinEditInitialTempo, &QSpinBox::valueChanged, this, guard(&TFormMain::SpinEditInitialTempoChange));
  connect(SpinEditMasterVolume, &QSpinBox::valueChanged, this, guard(&TFormMain::SpinEditMasterVolumeChange));
  connect(SpinEditGlobalVolume, &QSpinBox::valueChanged, this, guard(&TFormMain::SpinEditGlobalVolumeChange));
  connect(EditTrackName, &QLineEdit::textChanged, this, guard(&TFormMain::EditTrackNameChange));
  // itemChanged carries the item, but the handler rereads every row, so a single toggle rewrites
  // all flags.
  connect(CheckListBoxFlags, &QListWidget::itemChanged, this,
          [this](QListWidgetItem*) { Guarded([this] { CheckListBoxFlagsClickCheck(); }); });
  connect(RowHighlightMinorEdit, &QSpinBox::valueChanged, this, guard(&TFormMain::RowHighlightMinorEditChange));
  connect(RowHighlightMajorEdit, &QSpinBox::valueChanged, this, guard(&TFormMain::RowHighlightMajorEditChange));
  // Octave is a field of the window, so it is set directly, with no lock and no Guarded wrapper.
  connect(OctaveEdit, &QSpinBox::valueChanged, this, [this](int value) { Octave = value; });
  connect(CheckBoxFollowSong, &QCheckBox::toggled, this, guard(&TFormMain::CheckBoxFollowSongClick));
  connect(SpinEditPatternEditorFontSize, &QSpinBox::valueChanged, this,
          guard(&TFormMain::SpinEditPatternEditorFontSizeChange));
  // idClicked passes the clicked button's id as the handler's int.
  connect(RadioGroupFormat, &QButtonGroup::idClicked, this, guard(&TFormMain::RadioGroupFormatClick));
  connect(KeyboardRadioGroup, &QButtonGroup::idClicked, this, guard(&TFormMain::KeyboardRadioGroupClick));
}

void TFormMain::SpinEditInitialSpeedChange(int value) {
  // Comparing first stops RefreshUI, which sets these boxes from the song, from marking the song
  // modified; only a real edit writes. The value is narrowed to uint8_t when stored.
  if (value != Song->Header.InitialSpeed) {
    TLockHold song(SongLock);
    Song->Header.InitialSpeed = static_cast<uint8_t>(value);
    Song->Modified = true;
  }
}

void TFormMain::SpinEditInitialTempoChange(int value) {
  if (value != Song->Header.InitialTempo) {
    TLockHold song(SongLock);
    Song->Header.InitialTempo = static_cast<uint8_t>(value);
    Song->Modified = true;
  }
}

void TFormMain::SpinEditMasterVolumeChange(int value) {
  // There is no equality check here, so every signal, including those RefreshUI causes, calls
  // SetMasterVolume.
  TLockHold song(SongLock);
  SetMasterVolume(Song, value);
}

void TFormMain::SpinEditGlobalVolumeChange(int value) {
  if (value != Song->Header.GlobalVolume) {
    TLockHold song(SongLock);
    Song->Header.GlobalVolume = static_cast<uint8_t>(value);
    Song->Modified = true;
  }
}

void TFormMain::EditTrackNameChange(const QString& text) {
  // The comparison goes through NameText, the same conversion RefreshUI uses, so the text
  // RefreshUI sets matches and is not written back.
  if (text != NameText(SongNameText(Song->Header))) {
    TLockHold song(SongLock);
    SetSongName(Song, text.toStdString());
  }
}

void TFormMain::CheckListBoxFlagsClickCheck() {
  // RefreshUI sets the items one by one, and each set fires itemChanged. Without this check, the
  // first change would write every flag while later items still showed the previous song's states.
  if (RefreshingUI) {
    return;
  }
  TLockHold song(SongLock);
  // Row i of the list stands for flag i of the song.
  for (int i = 0; i < CheckListBoxFlags->count(); ++i) {
    SetSongFlag(Song, i, CheckListBoxFlags->item(i)->checkState() == Qt::Checked);
  }
}

void TFormMain::RowHighlightMinorEditChange(int value) {
  if (value != Song->RowHighlightMinor) {
    TLockHold song(SongLock);
    Song->RowHighlightMinor = value;
    Song->Modified = true;
  }
}

void TFormMain::RowHighlightMajorEditChange(int value) {
  if (value != Song->RowHighlightMajor) {
    TLockHold song(SongLock);
    Song->RowHighlightMajor = value;
    Song->Modified = true;
  }
}

void TFormMain::CheckBoxFollowSongClick(bool checked) {
  // Unlike the other handlers, this one sets no Modified flag.
  TLockHold song(SongLock);
  Song->FollowSong = checked;
}

void TFormMain::ClearButtonClick() {
  TLockHold song(SongLock);
  // When ClearPattern reports true, the play-time text is redrawn on the next update.
  if (ClearPattern(Song, CurrentPattern)) {
    LastShownSecond = -1;
  }
}

void TFormMain::RefreshUI() {
  // Set for the whole refresh so that CheckListBoxFlagsClickCheck ignores the signals the updates
  // below cause.
  RefreshingUI = true;
  const QString name = NameText(SongNameText(Song->Header));
  if (EditTrackName->text() != name) {
    EditTrackName->setText(name);
  }
  CheckBoxFollowSong->setChecked(Song->FollowSong);
  for (int i = 0; i < CheckListBoxFlags->count(); ++i) {
    CheckListBoxFlags->item(i)->setCheckState(SongFlag(Song->Header, i) ? Qt::Checked : Qt::Unchecked);
  }
  // Page 0 is selected before pages 1 and 2 are hidden, so the current page is never one that
  // disappears.
  if (PageControlMiddle->currentIndex() != 0) {
    PageControlMiddle->setCurrentIndex(0);
  }
  const bool own = Song->ExtendedFormat;
  PageControlMiddle->setTabVisible(1, own);
  PageControlMiddle->setTabVisible(2, own);
  // Button id 1 marks the extended format and id 0 the other.
  RadioGroupFormat->button(own ? 1 : 0)->setChecked(true);
  InstrumentListBox->setCurrentRow(0);
  RowHighlightMinorEdit->setValue(Song->RowHighlightMinor);
  RowHighlightMajorEdit->setValue(Song->RowHighlightMajor);
  SpinEditInitialSpeed->setValue(Song->Header.InitialSpeed);
  SpinEditInitialTempo->setValue(Song->Header.InitialTempo);
  // Only the low seven bits are shown: a stored 176 shows as 48.
  SpinEditMasterVolume->setValue(Song->Header.MasterVolume & 127);
  SpinEditGlobalVolume->setValue(Song->Header.GlobalVolume);
  // Display state starts over with the new song: first order, top row and channel, and cleared
  // meters.
  SelectedOrder = 0;
  AudibleOrder = AudibleRow = AudibleTick = 0;
  Meters = {};
  RowScrollBar->setValue(0);
  ChannelScrollBar->setValue(0);
  RefreshingUI = false;
}
