#include "audio/alsa_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Each poll is bounded so that a device that never becomes ready cannot keep
// the thread from noticing that it has to end.
constexpr int PollTimeoutMilliseconds = 50;

}  // namespace

void TALSADevice::Run()
{
  const int count = Functions.snd_pcm_poll_descriptors_count(Pcm);
  if (count <= 0) return;
  std::vector<pollfd> descriptors(static_cast<size_t>(count));
  if (Functions.snd_pcm_poll_descriptors(Pcm, descriptors.data(), static_cast<unsigned int>(count)) <= 0) return;
  // Until the device runs, periods are written without waiting: the start
  // threshold is the whole buffer, which must first be filled.
  bool firstPeriod = true;
  while (!Host.StopRequested()) {
    if (!firstPeriod) {
      const TWait wait = WaitForDevice(descriptors);
      if (wait == TWait::Stopped) return;
      if (wait == TWait::Failed) {
        if (!RecoverFromState()) return;
        firstPeriod = true;
      }
    }
    RenderPeriod();
    if (!WritePeriod(descriptors, firstPeriod)) return;
  }
}

TALSADevice::TWait TALSADevice::WaitForDevice(std::vector<pollfd>& descriptors)
{
  while (!Host.StopRequested()) {
    const int ready = poll(descriptors.data(), descriptors.size(), PollTimeoutMilliseconds);
    if (ready < 0 && errno != EINTR) return TWait::Failed;
    if (ready <= 0) continue;
    unsigned short events = 0;
    if (Functions.snd_pcm_poll_descriptors_revents(Pcm, descriptors.data(), static_cast<unsigned int>(descriptors.size()),
                                                   &events) < 0)
      return TWait::Failed;
    if (events & POLLERR) return TWait::Failed;
    if (events & POLLOUT) return TWait::Ready;
  }
  return TWait::Stopped;
}

bool TALSADevice::RecoverFromState()
{
  if (Host.StopRequested()) return false;
  switch (Functions.snd_pcm_state(Pcm)) {
    case SND_PCM_STATE_XRUN: return Recover(-EPIPE) == 0;
    case SND_PCM_STATE_SUSPENDED: return Recover(-ESTRPIPE) == 0;
    default: return false;
  }
}

int TALSADevice::Recover(int code)
{
  if (code == -EPIPE) {
    Functions.snd_pcm_prepare(Pcm);
    return 0;
  }
  if (code == -ESTRPIPE) {
    int result;
    while ((result = Functions.snd_pcm_resume(Pcm)) == -EAGAIN && !Host.StopRequested())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (result < 0) Functions.snd_pcm_prepare(Pcm);
    return 0;
  }
  return code;
}

void TALSADevice::RenderPeriod()
{
  // A device may grant periods longer than the block the output was created
  // for; the fill routine is promised never more than that block at once.
  const int32_t frameBytes = FrameBytesOf(Format.Channels, Format.Bits);
  const int32_t blockFrames = Format.BufferFrames;
  for (int32_t done = 0; done < PeriodFrames;) {
    const int32_t frames = std::min(blockFrames, PeriodFrames - done);
    Host.RenderBlock(*this, PeriodBuffer.data() + static_cast<size_t>(done) * frameBytes, frames);
    done += frames;
  }
}

bool TALSADevice::WritePeriod(std::vector<pollfd>& descriptors, bool& firstPeriod)
{
  const int32_t frameBytes = FrameBytesOf(Format.Channels, Format.Bits);
  for (int32_t written = 0; written < PeriodFrames;) {
    const snd_pcm_sframes_t result = Functions.snd_pcm_writei(
        Pcm, PeriodBuffer.data() + static_cast<size_t>(written) * frameBytes,
        static_cast<snd_pcm_uframes_t>(PeriodFrames - written));
    if (result < 0) {
      if (Recover(static_cast<int>(result)) < 0) return false;
      // The rest of this period is dropped; the next one starts the device anew.
      firstPeriod = true;
      return true;
    }
    if (Functions.snd_pcm_state(Pcm) == SND_PCM_STATE_RUNNING) firstPeriod = false;
    written += static_cast<int32_t>(result);
    if (written < PeriodFrames) {
      const TWait wait = WaitForDevice(descriptors);
      if (wait == TWait::Stopped) return false;
      if (wait == TWait::Failed) {
        if (!RecoverFromState()) return false;
        firstPeriod = true;
        return true;
      }
    }
  }
  return true;
}
