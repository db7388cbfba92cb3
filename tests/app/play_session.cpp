// Drives the program's windows through one session on a real display:
// opens the module given as the first argument, plays it for two seconds
// through the sound output, writes a screenshot to the second argument and
// closes the window. Prints what it saw as "name: value" lines; exit code 0
// only when the window closed without a question.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/sinc_table.h"
#include "ui/application_windows.h"
#include "ui/jovra_application.h"

namespace {

class TRecordingPrompts : public TFormPrompts {
public:
  bool AskYesNo(QWidget*, const QString&, const QString& text) override {
    std::printf("question: %s\n", text.toUtf8().constData());
    ++Questions;
    return true;
  }
  void ShowError(QWidget*, const QString&, const QString& text) override {
    std::printf("error: %s\n", text.toUtf8().constData());
    ++Questions;
  }
  int Questions = 0;
};

void Wait(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: play_session MODULE SCREENSHOT INIFILE\n");
    return 2;
  }
  InitSincTable();
  int status = 1;
  {
    TJovraApplication application(argc, argv);
    auto prompts = std::make_unique<TRecordingPrompts>();
    TRecordingPrompts* log = prompts.get();
    TFormMainOptions options;
    options.IniFileName = argv[3];
    options.AudioOutput = SoundCardOutputFactory();
    options.Prompts = std::move(prompts);
    TApplicationWindows windows(std::move(options));
    TFormMain& form = *windows.FormMain;
    form.show();
    Wait(500);
    form.LoadTrackFile(QString::fromLocal8Bit(argv[1]));
    const int64_t before = form.AudiblePosition();
    form.Play1Click();
    Wait(1000);
    const int row1 = form.AudibleOrder * 64 + form.AudibleRow;
    const QString time1 = form.StatusPlayTime->text();
    Wait(1000);
    const int row2 = form.AudibleOrder * 64 + form.AudibleRow;
    const QString time2 = form.StatusPlayTime->text();
    std::printf("output_position_advance: %lld frames\n", static_cast<long long>(form.AudiblePosition() - before));
    std::printf("row_after_1s: %d\nrow_after_2s: %d\n", row1, row2);
    std::printf("time_after_1s: %s\ntime_after_2s: %s\n", time1.toUtf8().constData(), time2.toUtf8().constData());
    std::printf("caption: %s\n", form.windowTitle().toUtf8().constData());
    const bool saved = form.screen()->grabWindow(form.winId()).save(QString::fromLocal8Bit(argv[2]), "PNG");
    std::printf("screenshot: %s\n", saved ? "saved" : "failed");
    form.Stop1Click();
    const bool closed = form.close();
    std::printf("closed: %s\n", closed ? "yes" : "no");
    status = closed && log->Questions == 0 ? 0 : 1;
  }
  FreeSincTable();
  return status;
}
