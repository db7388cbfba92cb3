#pragma once

#include "audio/audio_device.h"
#include "audio/audio_library_names.h"
#include "base/threading/mulvo_high_resolution_timer.h"
#include "base/threading/mulvo_slim_reader_writer_lock.h"
#include "base/threading/mulvo_thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// Renders Frames frames of the output's format into Buffer, which arrives
// zeroed. Position counts the frames handed out since the last SetPosition.
// Runs on the sound library's callback thread or on the output's own thread,
// always with the output's lock held.
using TAudioFillRoutine = void (*)(void* data, void* buffer, int32_t frames, int64_t position);

// Plays the endless stream a fill routine supplies through the first sound
// library that opens: PortAudio, then SDL2, then ALSA. None of them is linked;
// without any the output still exists, stays silent, and its play position
// runs on with the clock.
class TOutputAudio : public TMulvoThread, private TAudioDeviceHost {
public:
  TOutputAudio(int32_t sampleRate, int32_t channels, int32_t bits, int32_t bufferFrames, TAudioFillRoutine fillRoutine,
               void* fillData, const TAudioLibraryNames& libraries = TAudioLibraryNames::Default());
  ~TOutputAudio() override;

  TAudioBackend Backend() const { return Device != nullptr ? Device->Backend() : TAudioBackend::None; }
  int32_t BufferFrames() const { return Device != nullptr ? Device->BufferFrames() : Format.BufferFrames; }

  void Play();
  void Pause();
  void Stop();
  void SetPosition(int64_t position);
  // Keeps the fill routine from running until the matching Unlock. Nests per
  // thread: a thread may lock again while it holds the lock, and another
  // thread waits until the holder has unlocked as often as it locked.
  void Lock();
  void Unlock();
  // The frame heard now, counted from the first block rendered after the last
  // SetPosition; safe from any thread without the lock.
  int64_t GetPlayPosition() const;

protected:
  void Execute() override;

private:
  void RenderBlock(TAudioDevice& device, void* buffer, int32_t frames) override;
  bool StopRequested() const override { return Terminated(); }

  const TAudioFormat Format;
  const int32_t FrameBytes;
  const TAudioFillRoutine FillRoutine;
  void* const FillData;
  TMulvoHighResolutionTimer Timer;
  TMulvoSlimReaderWriterLock OutputLock;
  std::atomic<std::thread::id> LockOwner{};
  int32_t LockCount = 0;  // only the owner touches it
  std::atomic<int32_t> Active{0};
  int64_t RenderedFrames = 0;  // under OutputLock
  std::atomic<int64_t> ClockStamp;
  std::atomic<int32_t> ClockResetPending{0};
  std::unique_ptr<TAudioDevice> Device;
};
