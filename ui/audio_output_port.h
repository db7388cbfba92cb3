#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Called on the output's thread with its lock held: fills frames interleaved
// stereo 16-bit frames (the buffer arrives zeroed); position counts the
// frames handed out since the last SetPosition.
using TAudioFillCallback = void (*)(void* data, void* buffer, int32_t frames, int64_t position);

// What the main window needs of the sound output, so that tests can drive
// the fill routine themselves.
class TAudioOutputPort {
public:
  virtual ~TAudioOutputPort() = default;
  virtual void Start() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // The frame heard now; safe from any thread.
  virtual int64_t GetPlayPosition() const = 0;
};

// Opens an output of 44,100 Hz, 16-bit stereo, 2,048-frame blocks.
using TAudioOutputFactory = std::function<std::unique_ptr<TAudioOutputPort>(TAudioFillCallback, void*)>;

// The sound card through the first library that opens.
TAudioOutputFactory SoundCardOutputFactory();
