#pragma once

#include <memory>

#include "ui/form_main.h"
#include "ui/form_shells.h"

// The program's five windows, created in this order and destroyed in the
// reverse order, the main window last.
struct TApplicationWindows {
  std::unique_ptr<TFormMain> FormMain;
  std::unique_ptr<TWaveExportStatus> WaveExportStatus;
  std::unique_ptr<TFormGoToLineNumber> FormGoToLineNumber;
  std::unique_ptr<TFormPrompt> FormPrompt;
  std::unique_ptr<TFormHelp> FormHelp;

  explicit TApplicationWindows(TFormMainOptions options);
  ~TApplicationWindows();
};
