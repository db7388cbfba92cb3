#include <QApplication>
#include <cstdlib>

#include "app/command_line_assemble.h"
#include "engine/sinc_table.h"
#include "ui/application_windows.h"
#include "ui/jovra_application.h"
#include "ui/main_config.h"

int main(int argc, char** argv) {
  // The assembler mode runs before anything of the desktop program exists.
  int assembleStatus = EXIT_SUCCESS;
  if (CommandLineAssemble(argc, argv, assembleStatus)) {
    return assembleStatus;
  }
  InitSincTable();
  int status;
  {
    TJovraApplication application(argc, argv);
    TFormMainOptions options;
    options.IniFileName = ConfigFileName(QCoreApplication::applicationFilePath().toStdString());
    options.AudioOutput = SoundCardOutputFactory();
    TApplicationWindows windows(std::move(options));
    windows.FormMain->show();
    status = application.exec();
  }
  // Only after every window is gone: the engine's process-wide tables.
  FreeSincTable();
  return status;
}
