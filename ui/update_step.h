#pragma once

#include <cstdint>
#include <string>

#include "ui/buffer_info.h"

// Toolkit-free pieces of the UI update step.

struct TMeterValues {
  double PeakLeft = 0;
  double PeakRight = 0;
  double RMSLeft = 0;
  double RMSRight = 0;
};

// Peak and RMS per side over the whole block, denormals and non-finite
// values counted as silence.
TMeterValues ComputeMeters(const TBufferInfoBuffer& buffer);

// 20*log10(x) with two decimals, "-Inf" below -120 dB.
std::string DecibelText(double x);
// "L dB\r\nR dB" for the peak meter's label.
std::string FormatMeterValues(const TMeterValues& meters, bool rms);

// "mm:ss" of a play second while playing, empty otherwise.
std::string PlayTimeText(int64_t seconds, bool playing);

// Milliseconds the update thread sleeps between steps.
int UpdatePauseMilliseconds(bool playing, bool followSong, bool viewTabShown);
