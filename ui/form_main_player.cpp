/*
 * Starts and stops playback from the main window and maps function keys and Ctrl keys to commands.
 * Every start path takes SongLock and calls ShowPlayStart to clear the display state and reset the
 * player. It then writes the start position and the LoopPattern and Playing flags. Commands that
 * show a message box compute their text under the lock and open the box only after the lock is
 * released. FormKeyDown returns true when it consumed a key and false to let the key pass on.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "engine/engine_lifecycle.h"
#include "engine/sequencer.h"
#include "ui/form_main.h"
#include "ui/lock_hold.h"
#include "ui/song_file.h"

// Clears what the window shows of the playing position and resets the player; callers already hold
// SongLock. Setting LastShownSecond to -1 makes the next DoUpdate rewrite the play-time text,
// because DoUpdate redraws it only when the computed second differs from this field.
void TFormMain::ShowPlayStart(int32_t order, int32_t row) {
  AudibleOrder = order;
  AudibleRow = row;
  AudibleTick = 0;
  Meters = {};
  AudioFeed->ClearAnalysis();
  ResetPlayer(Song);
  LastShownSecond = -1;
}

// Starts from the top, but unlike the other start commands it writes no order or row. The song
// therefore keeps whatever position it holds after ResetPlayer.
void TFormMain::Play1Click() {
  TLockHold song(SongLock);
  ShowPlayStart(0, 0);
  Song->LoopPattern = false;
  Song->Playing = true;
}

void TFormMain::Playat1Click() {
  // Order and row are read from the widgets before the lock is taken, and both are narrowed to
  // uint8_t.
  const uint8_t order = static_cast<uint8_t>(SelectedOrder);
  const uint8_t row = static_cast<uint8_t>(RowScrollBar->value());
  TLockHold song(SongLock);
  ShowPlayStart(order, row);
  // The position is written after ShowPlayStart and its ResetPlayer call, so whatever the reset
  // left there is replaced. The current, next and requested order all get the same value, and so
  // do the three row fields.
  Song->CurrentOrder = Song->NextOrder = Song->OrderJumpRequest = order;
  Song->CurrentRow = Song->NextRow = Song->RowJumpRequest = row;
  Song->LoopPattern = false;
  Song->Playing = true;
}

void TFormMain::PlayPattern1Click() {
  const uint8_t order = static_cast<uint8_t>(SelectedOrder);
  TLockHold song(SongLock);
  ShowPlayStart(order, 0);
  Song->CurrentOrder = Song->NextOrder = Song->OrderJumpRequest = order;
  Song->CurrentRow = Song->NextRow = Song->RowJumpRequest = 0;
  // Same as Playat1Click, except that it starts from row 0 and sets LoopPattern. It is the only
  // start command that sets that flag.
  Song->LoopPattern = true;
  Song->Playing = true;
}

void TFormMain::Stop1Click() {
  {
    // The lock is released before the status label is cleared, so the widget change runs outside
    // SongLock.
    TLockHold song(SongLock);
    ResetPlayer(Song);
    LastShownSecond = -1;
    Song->Playing = false;
  }
  StatusPlayTime->clear();
}

void TFormMain::ResetSoundDevice1Click() {
  // ResetAudio calls into AudioOutput without checking it, so without an output this command does
  // nothing.
  if (AudioOutput) {
    ResetAudio();
  }
}

void TFormMain::CalculateLength1Click() {
  // Playback is stopped first, and then the length is computed under the lock. The frame count and
  // rate are copied out, so the message box, which runs its own event loop, opens with SongLock
  // released and does not hold up the fill routine, which also takes it.
  Stop1Click();
  int64_t frames;
  int32_t rate;
  {
    TLockHold song(SongLock);
    frames = CalculateSongLength(Song);
    rate = Song->SampleRate;
  }
  Prompts->ShowInformation(this, ApplicationTitle(), QString::fromStdString(SongLengthText(frames, rate)));
}

void TFormMain::FindUnusedInstrumentsClick() {
  std::string text;
  {
    TLockHold song(SongLock);
    text = FindUnusedInstrumentsText(Song);
  }
  // Unlike CalculateLength1Click, this builds the text before playback stops; in both commands the
  // dialog opens outside the lock.
  Stop1Click();
  Prompts->ShowInformation(this, ApplicationTitle(), QString::fromStdString(text));
}

bool TFormMain::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  // Only Shift, Alt and Control count, and any other modifier bit is masked off. Each flag below
  // therefore means exactly that combination: Ctrl+Shift sets ctrlShift but not ctrl.
  const Qt::KeyboardModifiers counted = modifiers & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
  const bool none = counted == Qt::NoModifier;
  const bool shift = counted == Qt::ShiftModifier;
  const bool ctrl = counted == Qt::ControlModifier;
  const bool alt = counted == Qt::AltModifier;
  const bool ctrlShift = counted == (Qt::ControlModifier | Qt::ShiftModifier);
  const bool ctrlAlt = counted == (Qt::ControlModifier | Qt::AltModifier);
  const bool ctrlShiftAlt = counted == (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  // upper selects a page of PageControlBottom and lower selects one of PageControlMiddle. Shift
  // with F1 to F5 picks pages 4 to 8, the range ViewTabShown checks.
  auto upper = [this](int index) { PageControlBottom->setCurrentIndex(index); };
  auto lower = [this](int index) { PageControlMiddle->setCurrentIndex(index); };
  switch (key) {
    case Qt::Key_F1:
      if (none) {
        Help2Click();
      } else if (shift) {
        upper(4);
      } else if (!ctrl) {
        return false;
      }
      return true;
    case Qt::Key_F2:
      if (none || ctrl) {
        lower(0);
      } else if (shift) {
        upper(5);
      } else {
        return false;
      }
      return true;
    case Qt::Key_F3:
      if (!shift) {
        return false;
      }
      upper(6);
      return true;
    case Qt::Key_F4:
      if (none) {
        upper(1);
        InstrumentListBox->setFocus();
      } else if (shift) {
        upper(7);
      } else if (alt) {
        Exit1Click();
      } else {
        return false;
      }
      return true;
    case Qt::Key_F5:
      if (none) {
        Play1Click();
      } else if (shift) {
        upper(8);
      } else {
        return false;
      }
      return true;
    case Qt::Key_F6:
    case Qt::Key_F7:
      if (!none) {
        return false;
      }
      // F6 loops the selected order's pattern; F7 plays from the selected order and row.
      key == Qt::Key_F6 ? PlayPattern1Click() : Playat1Click();
      return true;
    case Qt::Key_F8:
      if (none) {
        Stop1Click();
      } else if (ctrl) {
        ResetSoundDevice1Click();
      } else {
        return false;
      }
      return true;
    case Qt::Key_F10:
      if (!none) {
        return false;
      }
      lower(1);
      return true;
    case Qt::Key_F11:
      if (none) {
        lower(2);
      } else if (ctrl) {
        upper(2);
      } else {
        return false;
      }
      return true;
    case Qt::Key_F12:
      if (none) {
        upper(0);
        EditTrackName->setFocus();
      } else if (shift) {
        upper(9);
      } else if (ctrl) {
        upper(3);
      } else {
        return false;
      }
      return true;
    case Qt::Key_O:
      if (!ctrl) {
        return false;
      }
      Open1Click();
      return true;
    case Qt::Key_S:
      // Ctrl+S and Ctrl+Shift+S are told apart by the exact modifier match, not by testing the
      // Control bit alone.
      if (ctrl) {
        Save1Click();
      } else if (ctrlShift) {
        Saveas1Click();
      } else {
        return false;
      }
      return true;
    case Qt::Key_L:
      if (ctrl) {
        CalculateLength1Click();
      } else if (ctrlAlt) {
        FindUnusedInstrumentsClick();
      } else if (!ctrlShift) {
        return false;
      }
      return true;
    case Qt::Key_N:
      // New needs all three modifiers pressed together.
      if (!ctrlShiftAlt) {
        return false;
      }
      New1Click();
      return true;
    default:
      return false;
  }
}
