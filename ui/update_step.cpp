/*
 * Turns a block of audio and the playback state into the meter values and text labels the window's
 * update step shows, and picks the pause between steps.
 */
#include "ui/update_step.h"

#include <cmath>
#include <cstdio>

#include "ui/audio_math.h"

TMeterValues ComputeMeters(const TBufferInfoBuffer& buffer) {
  TMeterValues meters;
  double sumLeft = 0;
  double sumRight = 0;
  for (int i = 0; i < BufferInfoFrames; ++i) {
    const double left = KillDenormalSingle(buffer[i][0]);
    const double right = KillDenormalSingle(buffer[i][1]);
    meters.PeakLeft = std::max(meters.PeakLeft, std::fabs(left));
    meters.PeakRight = std::max(meters.PeakRight, std::fabs(right));
    sumLeft += left * left;
    sumRight += right * right;
  }
  // RMS is the square root of the mean of squares over all BufferInfoFrames frames.
  meters.RMSLeft = KillDenormalSingle(static_cast<float>(std::sqrt(sumLeft / BufferInfoFrames)));
  meters.RMSRight = KillDenormalSingle(static_cast<float>(std::sqrt(sumRight / BufferInfoFrames)));
  return meters;
}

std::string DecibelText(double x) {
  // The negated test also sends NaN to "-Inf".
  if (!(x > 0)) {
    return "-Inf";
  }
  // 8.68588964 is 20/ln 10, which turns the natural log into 20·log10. For example, 0.5 gives
  // "-6.02".
  const double d = 8.68588964 * std::log(x);
  if (d < -120) {
    return "-Inf";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", d);
  return text;
}

std::string FormatMeterValues(const TMeterValues& meters, bool rms) {
  const double left = rms ? meters.RMSLeft : meters.PeakLeft;
  const double right = rms ? meters.RMSRight : meters.PeakRight;
  return DecibelText(left) + " dB\r\n" + DecibelText(right) + " dB";
}

std::string PlayTimeText(int64_t seconds, bool playing) {
  if (!playing) {
    return "";
  }
  char text[64];
  // 125 seconds gives "02:05"; minutes are padded to two digits but never wrapped.
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

int UpdatePauseMilliseconds(bool playing, bool followSong, bool viewTabShown) {
  // A shown view tab always gives 10 ms. Otherwise the pause is 10 ms when playing and following
  // the song, 25 ms when only playing, and 50 ms when idle.
  if ((playing || viewTabShown) && (followSong || viewTabShown)) {
    return 10;
  }
  return playing ? 25 : 50;
}
