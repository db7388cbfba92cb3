/*
 * Implements the song file commands: new, open and drop, save, save as, and switching between the
 * two formats. Changes to the song record happen under SongLock, with FileLoadLock nested inside
 * it for new and load, while disk reads and writes stay outside SongLock. After a song is
 * replaced, the audible position, meters and feed analysis are reset, and the editor returns to
 * the first order entry and row 0. Unsaved changes are confirmed through AskClearSong or a direct
 * prompt before they are discarded.
 */
#include <QAbstractButton>
#include <QButtonGroup>
#include <QScrollBar>
#include <cstring>
#include <stdexcept>

#include "base/file_name.h"
#include "engine/engine_lifecycle.h"
#include "ui/form_main.h"
#include "ui/lock_hold.h"
#include "ui/song_file.h"

namespace {

// Qt file-dialog filter string with entries separated by ";;".
const char* const OpenFilter =
    "JovraTracker (*.jtm);;Scream Tracker 3 (*.s3m);;All modules (*.jtm *.s3m);;MIDI files (*.mid *.midi *.rmi)";

}  // namespace

bool TFormMain::AskClearSong() {
  // An unmodified song is cleared without a question; otherwise playback stops before the prompt
  // appears.
  if (!Song->Modified) {
    return true;
  }
  Stop1Click();
  return Prompts->AskYesNo(this, ApplicationTitle(), "Want you really clear this track without to save?");
}

void TFormMain::ClearAudibleState() {
  // Resets everything the views show of the last audible block, including the feed's analysis.
  AudibleOrder = 0;
  AudibleRow = 0;
  AudibleTick = 0;
  Meters = {};
  AudioFeed->ClearAnalysis();
}

void TFormMain::SetCaptionFileName(const QString& fileName) {
  setWindowTitle("JovraTracker " + Version + " - [" + fileName + "]");
}

void TFormMain::New1Click() {
  if (!AskClearSong()) {
    return;
  }
  FileName.clear();
  setWindowTitle("JovraTracker " + Version);
  HasFileName = false;
  {
    TLockHold song(SongLock);
    // SongLock is taken before FileLoadLock, the same nesting LoadTrackFile uses.
    TLockHold file(FileLoadLock);
    EngineDestroy(Song);
    EngineCreate(Song, 44100);
    Song->Modified = false;
  }
  {
    TLockHold song(SongLock);
    ClearAudibleState();
  }
  SelectedOrder = 0;
  // The pattern editor shows the pattern of the new song's first order entry.
  CurrentPattern = Song->Orders[0];
  RowScrollBar->setValue(0);
  RefreshUI();
}

void TFormMain::Open1Click() {
  const QString fileName = Prompts->AskOpenFileName(this, OpenFilter);
  if (!fileName.isEmpty() && AskClearSong()) {
    LoadTrackFile(fileName);
  }
}

void TFormMain::FormDropFiles(const QStringList& fileNames) {
  if (!fileNames.isEmpty() && AskClearSong()) {
    LoadTrackFile(fileNames.first());
  }
}

void TFormMain::LoadTrackFile(const QString& fileName) {
  const std::string name = fileName.toStdString();
  // The file is read before any lock is taken, so the disk read does not hold SongLock.
  const std::vector<uint8_t> data = ReadSongFile(name);
  bool accepted;
  {
    TLockHold song(SongLock);
    {
      TLockHold file(FileLoadLock);
      accepted = InstallSongData(Song, name, data);
      ResetPlayer(Song);
      Song->Modified = false;
    }
    // A file that no loader takes leaves an untitled empty song, so that Save
    // asks for a name instead of overwriting the file it could not read.
    if (accepted) {
      FileName = QString::fromStdString(SongFileNameAfterLoad(name));
      SetCaptionFileName(FileName);
      HasFileName = true;
    } else {
      FileName.clear();
      setWindowTitle("JovraTracker " + Version);
      HasFileName = false;
    }
  }
  // RefreshUI runs outside SongLock; the audible state is cleared afterwards under the lock.
  RefreshUI();
  {
    TLockHold song(SongLock);
    ClearAudibleState();
  }
  SelectedOrder = 0;
  CurrentPattern = Song->Orders[0];
  RowScrollBar->setValue(0);
}

void TFormMain::Save1Click() {
  if (HasFileName && !FileName.isEmpty()) {
    SaveTo(FileName);
  } else {
    Saveas1Click();
  }
}

void TFormMain::Saveas1Click() {
  // The filter and the default extension follow the song's current format.
  const bool own = Song->ExtendedFormat;
  const QString fileName = Prompts->AskSaveFileName(
      this, own ? "JovraTracker (*.jtm)" : "Scream Tracker 3 (*.s3m)", own ? "jtm" : "s3m", FileName);
  // An empty name means the dialog was cancelled, and the file name and caption stay as they were.
  if (fileName.isEmpty()) {
    return;
  }
  FileName = fileName;
  SetCaptionFileName(FileName);
  HasFileName = true;
  SaveTo(FileName);
}

// A failure to encode or to write throws with the error text, which Guarded shows; Modified is
// cleared only after the write has succeeded.
void TFormMain::SaveTo(const QString& fileName) {
  std::vector<uint8_t> image;
  std::string error;
  bool encoded;
  {
    TLockHold song(SongLock);
    encoded = EncodeSongFile(Song, image, error);
  }
  // The file is written outside the song lock so that the audio thread never
  // waits for the disk.
  if (!encoded || !WriteFileReplacing(fileName.toStdString(), image, error)) {
    throw std::runtime_error(error);
  }
  TLockHold song(SongLock);
  Song->Modified = false;
}

void TFormMain::RadioGroupFormatClick(int item) {
  // Ignored while the window is hidden, while RefreshUI sets the radio buttons, or when the chosen
  // format is already the song's. Item 1 is JTM and matches ExtendedFormat being true.
  if (!isVisible() || RefreshingUI || (item == 1) == Song->ExtendedFormat) {
    return;
  }
  Stop1Click();
  TLockHold file(FileLoadLock);
  const bool confirmed = Prompts->AskYesNo(this, ApplicationTitle(),
                                           "Want you really change the format of this track without to save? A data "
                                           "loss is possible because of non-supported features in the target format!");
  if (!confirmed) {
    // Declining refreshes the panels and leaves the song unconverted.
    RefreshUI();
    return;
  }
  {
    TLockHold song(SongLock);
    ConvertSongFormat(Song, item == 1);
  }
  // HasFileName is cleared so the next Save asks for a name. A kept name only gets the target
  // extension, so song.s3m becomes song.jtm when converting to JTM.
  HasFileName = false;
  if (!FileName.isEmpty()) {
    FileName = QString::fromStdString(ChangeFileExt(FileName.toStdString(), item == 1 ? ".jtm" : ".s3m"));
    SetCaptionFileName(FileName);
  }
  RefreshUI();
}
