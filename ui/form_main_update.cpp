/*
 * Runs the audio output and, on each UI step, turns what the output has played into what the
 * window shows. StartAudio hands the output a callback that fills buffers from AudioFeed. DoUpdate
 * reads the output's play position and copies the matching window of AudioFeed's ring under
 * SongLock. From that window it sets the audible order, row and tick, the meters, the play time
 * and the pattern view. When no entry matches, it falls back to the song's own position and resets
 * the device once. ResetAudio takes the output's lock and must run with SongLock released.
 */
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <cstring>

#include "engine/host_functions_debug.h"
#include "ui/audible_block.h"
#include "ui/form_main.h"
#include "ui/lock_hold.h"

namespace {

// Adapts the output's plain callback: data is the TAudioFeed pointer that StartAudio passed, and
// buffer holds 16-bit samples.
void AudioFillCallback(void* data, void* buffer, int32_t frames, int64_t position) {
  static_cast<TAudioFeed*>(data)->Fill(static_cast<int16_t*>(buffer), frames, position);
}

}  // namespace

void TFormMain::StartAudio() {
  // The ring is emptied before any output exists, so the first fill starts with nothing old in it.
  // Without a factory, the window runs with no sound and AudioOutput stays empty.
  AudioFeed->ResetRing();
  if (!OutputFactory) {
    return;
  }
  AudioOutput = OutputFactory(&AudioFillCallback, AudioFeed.get());
  if (AudioOutput) {
    AudioOutput->Start();
    AudioOutput->Play();
  }
}

void TFormMain::StopAudio() {
  // After this AudioOutput is empty, so AudiblePosition returns 0 and ResetSoundDevice1Click does
  // nothing.
  if (AudioOutput) {
    AudioOutput->Stop();
    AudioOutput.reset();
  }
}

void TFormMain::ResetAudio() {
  // Precondition: AudioOutput is set. The ring reset and the position rewind happen inside the
  // output's lock, so a fill cannot run between them. Calling this while holding SongLock would
  // break the lock order DoUpdate keeps.
  AudioOutput->Lock();
  AudioFeed->ResetRing();
  AudioOutput->SetPosition(0);
  AudioOutput->Unlock();
}

int64_t TFormMain::AudiblePosition() const {
  return AudioOutput ? AudioOutput->GetPlayPosition() : 0;
}

bool TFormMain::ViewTabShown() const {
  const int index = PageControlBottom->currentIndex();
  // These are pages 4 to 8, the ones Shift with F1 to F5 selects; the result feeds the pause
  // between updates.
  return index >= 4 && index <= 8;
}

void TFormMain::DoUpdate(int64_t audiblePosition) {
  int64_t displayPosition = 0;
  const TEngineSnapshot* snapshot = nullptr;
  bool playing;
  bool followSong;
  bool resetDevice = false;
  {
    // The ring and the song's position are read under the song lock, which
    // the fill routine holds while it writes them and which a song rebuild
    // holds throughout.
    TLockHold song(SongLock);
    if (AudioOutput) {
      const TAudibleView view =
          CopyAudibleWindow(AudioFeed->Ring(), audiblePosition, UIBuffer, UIChannelOscilBuffers);
      // A found entry means the ring holds the audio now playing; a negative Snapshot means that
      // entry has no tick snapshot for the position.
      if (view.Entry != nullptr) {
        DeviceAlive = true;
        if (view.Snapshot >= 0) {
          snapshot = &view.Entry->TickTimeInfos[view.Snapshot];
        }
        displayPosition = view.SongPosition;
      } else {
        // With no matching entry, the song's own position and the newest buffer are shown instead.
        AudibleOrder = Song->CurrentOrder;
        AudibleRow = Song->CurrentRow;
        AudibleTick = Song->Tick;
        displayPosition = Song->SamplePosition;
        if (const TBufferInfo* latest = AudioFeed->Latest()) {
          if (latest->TickTimeInfoCount > 0) {
            snapshot = &latest->TickTimeInfos[0];
          }
          std::memcpy(UIBuffer, latest->Buffer, sizeof UIBuffer);
          std::memcpy(UIChannelOscilBuffers, latest->ChannelOscilBuffers, sizeof UIChannelOscilBuffers);
        }
        // resetDevice is true only on the first miss after a hit, so a device that stays silent is
        // reset once, not on every step.
        resetDevice = DeviceAlive;
        DeviceAlive = false;
      }
      // A snapshot from either path overrides the position fields with the tick that is audible.
      if (snapshot != nullptr) {
        AudibleOrder = snapshot->Order;
        AudibleRow = snapshot->Row;
        AudibleTick = snapshot->Tick;
        CurrentTickTimeInfo = *snapshot;
      }
    }
    // Copied under the lock for use after it is left.
    playing = Song->Playing;
    followSong = Song->FollowSong;
  }
  // The output's lock comes before the song lock, so the reset waits until
  // the song lock is left.
  if (resetDevice) {
    ResetAudio();
  }
  // The meters are computed from the copy in UIBuffer, so no lock is needed here.
  Meters = ComputeMeters(UIBuffer);

  if (playing && followSong) {
    // The range checks come before AudibleOrder and AudibleRow are used.
    if (AudibleOrder >= 0 && AudibleOrder < JovraOrderCount && SelectedOrder != AudibleOrder) {
      LastShownOrder = AudibleOrder;
      SelectedOrder = AudibleOrder;
    }
    if (AudibleRow >= 0 && AudibleRow < JovraRowsPerPattern && RowScrollBar->value() != AudibleRow) {
      RowScrollBar->setValue(AudibleRow);
    }
    PatternShowsPlaying = true;
  } else if (playing) {
    // Short-circuit evaluation keeps Song->Orders from being indexed out of range.
    PatternShowsPlaying = AudibleOrder >= 0 && AudibleOrder < JovraOrderCount &&
                          CurrentPattern == Song->Orders[AudibleOrder];
    LastShownOrder = AudibleOrder;
  }

  const int64_t now = Timer->GetTime();
  // This is the absolute gap between readings, capped at one Frequency. With Frequency 1000 and a
  // 5000-tick gap, delta is 1000 and DeltaSeconds is 1.0. A reading below LastTime still gives a
  // positive step.
  const int64_t delta = std::min<int64_t>(now > LastTime ? now - LastTime : LastTime - now, Timer->Frequency);
  LastTime = now;
  DeltaSeconds = static_cast<double>(delta) / static_cast<double>(Timer->Frequency);

  PeakMeterLabel->setText(QString::fromStdString(FormatMeterValues(Meters, MeterRMS)));
  // The position is counted in whole seconds of 44100 each, so 88200 gives 2. The text changes
  // only when that number does.
  const int64_t seconds = displayPosition / 44100;
  if (seconds != LastShownSecond) {
    LastShownSecond = seconds;
    StatusPlayTime->setText(QString::fromStdString(PlayTimeText(seconds, playing)));
  }
  DrainDebugMessages();
  // Relaxed ordering is used because the value is stored alone, with no other data tied to it.
  UpdatePause.store(UpdatePauseMilliseconds(playing, followSong, ViewTabShown()), std::memory_order_relaxed);
}

void TFormMain::DrainDebugMessages() {
  // A bounded share per step keeps the window responsive when running code
  // logs on every sample; the rest waits for the next step.
  constexpr int MaximumLinesPerStep = 4096;
  TCodeDebugMessage message;
  for (int lines = 0; lines < MaximumLinesPerStep && PopCodeDebugMessage(message); ++lines) {
    // Int messages go through a 32-bit cast, Float passes Value unchanged, and any other kind
    // becomes a text line.
    switch (message.Kind) {
      case TCodeDebugKind::Int:
        DebugIntMessage(static_cast<int32_t>(message.Value));
        break;
      case TCodeDebugKind::Float:
        DebugFloatMessage(message.Value);
        break;
      default:
        AppendDebugLine(message);
        break;
    }
  }
}
