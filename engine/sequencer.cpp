/*
 * Drives playback one tick at a time. AdvanceTick counts ticks, starts a new row only after
 * Speed+ExtraTicks ticks and any pattern delay, applies pending order and row jumps, and resolves
 * the order list into a pattern. It also flags the song end from order and row visit counts.
 * ProcessTick then runs ProcessRow and sets the global gain ramp, in that order.
 * CalculateSongLength replays the song silently with those same steps until the end flag rises.
 */
#include "engine/sequencer.h"

#include <algorithm>

#include "engine/engine_lifecycle.h"
#include "engine/row_processing.h"

// Header.OrderCount may exceed the order array, so every order index is bounded by this value
// instead.
int ClampedOrderCount(PJovraTrackerInstance instance) {
  return std::min<int>(instance->Header.OrderCount, JovraOrderCount);
}

// Looks up the pattern of NextOrder, stepping over skip markers and wrapping
// at the end of the list. A list that names no pattern at all would wrap
// forever, so the walk gives up after its second wrap within one row start.
static void ChangeOrder(PJovraTrackerInstance instance) {
  const int orderCount = ClampedOrderCount(instance);
  int wraps = 0;
  while (instance->CurrentOrder != instance->NextOrder) {
    instance->PatternLoopRow = 0;
    instance->PatternLoopCounter = 0;
    instance->CurrentOrder = instance->NextOrder;
    // 255 marks that no pattern has been found yet.
    instance->CurrentPattern = 255;
    while (instance->CurrentOrder >= 0 && instance->CurrentOrder < orderCount) {
      const uint8_t entry = instance->Orders[instance->CurrentOrder];
      if (entry != JovraOrderSkip) {
        instance->CurrentPattern = entry;
        break;
      }
      instance->CurrentOrder += 1;
      // Keeping NextOrder equal to CurrentOrder lets the outer loop end after this pass unless a
      // wrap reopens it.
      instance->NextOrder = instance->CurrentOrder;
    }
    if (instance->CurrentOrder >= 0 && instance->CurrentOrder < orderCount) {
      if (!instance->SongEnded) {
        // With no loops left, reaching an order that has already been played counts as the song's
        // end.
        instance->SongEnded = instance->LoopCount == 0 && instance->OrderVisits[instance->CurrentOrder] > 0;
      }
      instance->OrderVisits[instance->CurrentOrder] += 1;
    }
    if (instance->CurrentPattern != 255 || instance->LoopPattern) {
      break;
    }
    if (instance->LoopCount == 0) {
      instance->SongEnded = true;
      break;
    }
    // A negative LoopCount means endless looping, so it is never decremented.
    if (instance->LoopCount > 0) {
      instance->LoopCount -= 1;
    }
    if (orderCount == 0 || ++wraps > 1) {
      break;
    }
    // 255 differs from the new NextOrder 0, which forces another pass from the list start.
    instance->CurrentOrder = 255;
    instance->NextOrder = 0;
  }
}

void AdvanceTick(PJovraTrackerInstance instance) {
  instance->RandomSeed = (instance->RandomSeed * 52719 + 5943) & 0xFFFF;
  instance->TickWrapped = false;
  instance->NewRow = false;
  instance->Tick += 1;
  instance->RowTickCounter += 1;
  // A row lasts Speed+ExtraTicks ticks. PatternDelay repeats the whole row: with a delay of 2, the
  // first wrap leaves it at 1 and the second starts a new row. A delay of 0 drops to -1 and starts
  // the row at once.
  if (instance->Tick >= instance->Speed + instance->ExtraTicks) {
    instance->Tick = 0;
    instance->PatternDelay -= 1;
    if (instance->PatternDelay <= 0) {
      instance->RowTickCounter = 0;
      instance->PatternDelay = 0;
      instance->ExtraTicks = 0;
      instance->PatternDelayRows = 0;
      instance->NewRow = true;
    }
    instance->TickWrapped = true;
  }
  if (!instance->NewRow || !instance->Playing) {
    return;
  }
  if (instance->OrderJumpRequest >= 0) {
    // A negative value can never equal NextOrder, even for a jump to the playing order. For
    // example, request 3 gives -4, so ChangeOrder still reloads the order and clears the loop
    // state.
    instance->CurrentOrder = -1 - instance->OrderJumpRequest;
    instance->NextOrder = instance->OrderJumpRequest;
    instance->OrderJumpRequest = -1;
  }
  if (instance->RowJumpRequest >= 0) {
    instance->NextRow = instance->RowJumpRequest;
    instance->RowJumpRequest = -1;
  }
  instance->CurrentRow = instance->NextRow;
  ChangeOrder(instance);
  // Rows wrap at 64, so a jump to row 70 lands on row 6.
  instance->CurrentRow &= 63;
  instance->NextRow = (instance->CurrentRow + 1) & 63;
  if (instance->NextRow == 0 && !instance->LoopPattern) {
    instance->NextOrder = instance->CurrentOrder + 1;
  }
  if (instance->LoopCount >= 0) {
    const int visits = ++instance->RowVisits[instance->CurrentPattern & 255][instance->CurrentRow];
    // A row replayed more than every order could account for ends looping songs that never revisit
    // an order. With no orders, the first counted row ends the song.
    if (visits >= ClampedOrderCount(instance) * JovraRowsPerPattern) {
      instance->SongEnded = true;
    }
  }
}

void UpdateGlobalGainRamp(PJovraTrackerInstance instance) {
  // The gain is (MasterVolume&127)/127 times CurrentGlobalVolume/128. Master 127 with global 64
  // gives 0.5.
  const float target = static_cast<float>(((instance->Header.MasterVolume & 127) / 127.0) *
                                          (instance->CurrentGlobalVolume * 0.0078125));
  instance->GlobalGainTarget = target;
  if (instance->FirstTick) {
    instance->GlobalGain = target;
    instance->GlobalGainRampFrames = 0;
    instance->GlobalGainStep = 0.0f;
  } else if (target != instance->GlobalGain) {
    instance->GlobalGainRampFrames = instance->SamplesPerTick;
    instance->GlobalGainStep = (target - instance->GlobalGain) / instance->SamplesPerTick;
  }
}

void ProcessTick(PJovraTrackerInstance instance) {
  AdvanceTick(instance);
  ProcessRow(instance);
  UpdateGlobalGainRamp(instance);
  // Clearing the flag only after the ramp is set makes the first tick jump straight to its gain.
  instance->FirstTick = false;
}

int64_t CalculateSongLength(PJovraTrackerInstance instance) {
  ResetPlayer(instance);
  instance->Playing = true;
  // LoopCount 0 makes the first repeated order or exhausted list end the run.
  instance->LoopCount = 0;
  int64_t total = 0;
  // The tick that detects the end is not part of the song: the export
  // (RenderBlock) does not render it either.
  for (;;) {
    ProcessTick(instance);
    if (instance->SongEnded) {
      break;
    }
    total += instance->SamplesPerTick;
  }
  ResetPlayer(instance);
  instance->Playing = false;
  return total;
}
