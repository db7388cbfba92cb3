/*
 * Adapts the audio port interface to a TOutputAudio sound-card output fixed at 44100 Hz, two
 * channels and 16 bits, passing each port call straight through.
 */
#include <memory>

#include "audio/output_audio.h"
#include "ui/audio_output_port.h"

namespace {

class TSoundCardOutput : public TAudioOutputPort {
public:
  TSoundCardOutput(TAudioFillCallback fill, void* data) : Output(44100, 2, 16, 2048, fill, data) {}

  void Start() override { Output.Start(); }
  void Play() override { Output.Play(); }
  void Pause() override { Output.Pause(); }
  void Stop() override { Output.Stop(); }
  void SetPosition(int64_t position) override { Output.SetPosition(position); }
  void Lock() override { Output.Lock(); }
  void Unlock() override { Output.Unlock(); }
  int64_t GetPlayPosition() const override { return Output.GetPlayPosition(); }

private:
  TOutputAudio Output;
};

}  // namespace

// Each call of the returned factory builds a new output, with its own TOutputAudio fed by the
// given fill callback and data.
TAudioOutputFactory SoundCardOutputFactory() {
  return [](TAudioFillCallback fill, void* data) -> std::unique_ptr<TAudioOutputPort> {
    return std::make_unique<TSoundCardOutput>(fill, data);
  };
}
