/*
 * Checks the pure format arithmetic: per-width sample format codes for the three back-ends, frame
 * and buffer byte sizes, ALSA buffer and period times, and the default library search lists.
 */
#include "audio/audio_format.h"
#include "audio/audio_library_names.h"

#include <gtest/gtest.h>

TEST(AudioFormat, SampleFormatCodesPerWidth)
{
  struct TCase {
    int32_t Bits;
    uint32_t PortAudio;
    uint16_t SDL;
    int32_t ALSA;
  };
  // A 12-bit width has no code on any back-end: zero for PortAudio and SDL, and -1 for ALSA.
  const TCase cases[] = {
      {8, 0x20, 0x0008, 1}, {16, 8, 0x8010, 2}, {24, 4, 0, 6}, {32, 1, 0, 14}, {64, 0, 0, 16}, {12, 0, 0, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bits);
    EXPECT_EQ(PortAudioSampleFormat(c.Bits), c.PortAudio);
    EXPECT_EQ(SDLAudioFormat(c.Bits), c.SDL);
    EXPECT_EQ(ALSAPcmFormat(c.Bits), c.ALSA);
  }
}

TEST(AudioFormat, FrameAndBufferBytes)
{
  EXPECT_EQ(FrameBytesOf(2, 16), 4);
  EXPECT_EQ(FrameBytesOf(1, 12), 2);
  EXPECT_EQ(BufferBytesOf(2048, 2, 16), 8192);
  // Bits are packed across frames before rounding up. Here 3 × 12 = 36 bits is 4.5 bytes, so 5,
  // not 3 × 2 = 6.
  EXPECT_EQ(BufferBytesOf(3, 1, 12), 5);
}

// A 32-bit product of four 2,048-frame blocks and a million wraps and asks
// the device for 88 ms instead of 186 ms.
TEST(AudioFormat, ALSATimesAreComputedWithoutOverflow)
{
  // Four blocks: 4 × 2048 × 1,000,000 / 44100 = 185,759.6, truncated to 185759.
  EXPECT_EQ(ALSABufferTimeMicroseconds(2048, 44100), 185759u);
  EXPECT_EQ(ALSAPeriodTimeMicroseconds(8192, 44100), 46439u);
  EXPECT_EQ(ALSABufferTimeMicroseconds(1 << 20, 44100), 95108934u);
  // Results below 1000 µs, such as about 725 for 8 frames, come out as 1000, and so does a zero
  // rate.
  EXPECT_EQ(ALSABufferTimeMicroseconds(8, 44100), 1000u);
  EXPECT_EQ(ALSAPeriodTimeMicroseconds(100, 44100), 1000u);
  EXPECT_EQ(ALSABufferTimeMicroseconds(2048, 0), 1000u);
}

TEST(AudioFormat, RuntimeSonamesComeBeforeDevelopmentNames)
{
  const TAudioLibraryNames names = TAudioLibraryNames::Default();
  EXPECT_EQ(names.PortAudio, (std::vector<std::string>{"libportaudio.so.2", "libportaudio.so"}));
  EXPECT_EQ(names.SDL2, (std::vector<std::string>{"libSDL2-2.0.so.0", "libSDL2.so"}));
  EXPECT_EQ(names.ALSA, (std::vector<std::string>{"libasound.so.2", "libasound.so"}));
}
