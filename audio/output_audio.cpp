/*
 * Plays a fill routine's audio through the first sound library that opens, trying PortAudio, then
 * SDL2, then ALSA. The output's thread runs the device's loop, and the device calls RenderBlock,
 * which lets the fill routine render under OutputLock while Active is nonzero and advances
 * RenderedFrames. Play, Pause, Stop and SetPosition change that state under a lock the same thread
 * may take again.
 */
#include "audio/output_audio.h"

#include <cstring>

namespace {

// The fill routine renders the whole song on this thread under ALSA.
constexpr size_t ThreadStackBytes = 4 * 1024 * 1024;

bool IsPlayableFormat(const TAudioFormat& format)
{
  return format.SampleRate > 0 && format.Channels > 0 && format.Channels <= 255 && format.Bits > 0 &&
         format.Bits <= 64 && format.BufferFrames > 0 && FrameBytesOf(format.Channels, format.Bits) > 0;
}

}  // namespace

TOutputAudio::TOutputAudio(int32_t sampleRate, int32_t channels, int32_t bits, int32_t bufferFrames,
                           TAudioFillRoutine fillRoutine, void* fillData, const TAudioLibraryNames& libraries)
    : TMulvoThread(ThreadStackBytes),
      Format{sampleRate, channels, bits, bufferFrames},
      FrameBytes(FrameBytesOf(channels, bits)),
      FillRoutine(fillRoutine),
      FillData(fillData),
      ClockStamp(Timer.GetTime())
{
  // An unplayable format leaves Device null, so the thread runs nothing and the play position
  // comes from the timer alone.
  if (!IsPlayableFormat(Format)) return;
  Device = OpenPortAudioDevice(libraries.PortAudio, Format, *this);
  if (Device == nullptr) Device = OpenSDLDevice(libraries.SDL2, Format, *this);
  if (Device == nullptr) Device = OpenALSADevice(libraries.ALSA, Format, *this);
}

TOutputAudio::~TOutputAudio()
{
  Terminate();
  if (Device != nullptr) Device->Halt();
  WaitFor();
  // The device goes first: its callbacks use everything below.
  Device.reset();
}

void TOutputAudio::Play()
{
  Lock();
  Active.store(-1);
  Unlock();
}

void TOutputAudio::Pause()
{
  Lock();
  Active.store(0);
  Unlock();
}

void TOutputAudio::Stop()
{
  Lock();
  Active.store(0);
  SetPosition(0);
  Unlock();
}

void TOutputAudio::SetPosition(int64_t position)
{
  Lock();
  if (Device != nullptr) Device->ResetStreamClock();
  RenderedFrames = position;
  ClockStamp.store(Timer.GetTime());
  ClockResetPending.store(-1);
  Unlock();
}

void TOutputAudio::Lock()
{
  const std::thread::id self = std::this_thread::get_id();
  // Only this thread can have stored its own id, so the test needs no order.
  if (LockOwner.load(std::memory_order_relaxed) == self) {
    // Nested calls by the owner only raise the count, as when Stop calls SetPosition; Unlock
    // releases the lock when the count returns to zero.
    ++LockCount;
    return;
  }
  OutputLock.Acquire();
  LockOwner.store(self, std::memory_order_relaxed);
  LockCount = 1;
}

void TOutputAudio::Unlock()
{
  // An unlock by a thread that holds nothing is ignored rather than freeing
  // the lock under its owner.
  if (LockOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (--LockCount == 0) {
    LockOwner.store(std::thread::id(), std::memory_order_relaxed);
    OutputLock.Release();
  }
}

int64_t TOutputAudio::GetPlayPosition() const
{
  int64_t latencyFrames = 0;
  if (Device != nullptr) {
    if (const std::optional<int64_t> position = Device->StreamPlayPosition(latencyFrames)) return *position;
  }
  const int64_t elapsed = Timer.ToNanoseconds(Timer.GetTime() - ClockStamp.load());
  // In 128 bits: nanoseconds times the rate pass 2^63 after some 58 hours.
  const auto frames = static_cast<int64_t>(static_cast<__int128>(elapsed) * Format.SampleRate / 1000000000);
  return frames - latencyFrames;
}

void TOutputAudio::Execute()
{
  // The clock is stamped when the thread starts, and a reset is left pending so the device's first
  // block takes it.
  OutputLock.Acquire();
  ClockStamp.store(Timer.GetTime());
  ClockResetPending.store(-1);
  OutputLock.Release();
  if (Device != nullptr) Device->Run();
}

void TOutputAudio::RenderBlock(TAudioDevice& device, void* buffer, int32_t frames)
{
  if (frames <= 0) return;
  std::memset(buffer, 0, static_cast<size_t>(frames) * static_cast<size_t>(FrameBytes));
  // Testing Active before locking spares the lock for silent blocks; the test is repeated under
  // the lock because Pause may have cleared it in between.
  if (Active.load() == 0 || FillRoutine == nullptr) return;
  OutputLock.Acquire();
  if (Active.load() != 0) {
    FillRoutine(FillData, buffer, frames, RenderedFrames);
    RenderedFrames += frames;
  }
  int32_t pending = -1;
  // The exchange takes a pending reset exactly once, restamping the clock at the start of this
  // block and telling the device.
  if (ClockResetPending.compare_exchange_strong(pending, 0)) {
    ClockStamp.store(Timer.GetTime());
    device.ClockResetTaken();
  }
  OutputLock.Release();
}
