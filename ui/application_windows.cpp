/*
 * Creates the five windows in declaration order, hands the main window its help window, and on
 * destruction unhooks the help window first so the main window never holds a dangling pointer,
 * then frees the windows in reverse order.
 */
#include "ui/application_windows.h"

TApplicationWindows::TApplicationWindows(TFormMainOptions options)
    : FormMain(std::make_unique<TFormMain>(std::move(options))),
      WaveExportStatus(std::make_unique<TWaveExportStatus>()),
      FormGoToLineNumber(std::make_unique<TFormGoToLineNumber>()),
      FormPrompt(std::make_unique<TFormPrompt>()),
      FormHelp(std::make_unique<TFormHelp>()) {
  FormMain->SetHelpWindow(FormHelp.get());
}

TApplicationWindows::~TApplicationWindows() {
  FormMain->SetHelpWindow(nullptr);
  FormHelp.reset();
  FormPrompt.reset();
  FormGoToLineNumber.reset();
  WaveExportStatus.reset();
  FormMain.reset();
}
