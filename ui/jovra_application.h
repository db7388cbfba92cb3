#pragma once

#include <QApplication>

// The GUI application: an exception that escapes an event handler is shown
// in a message box and the event loop goes on.
class TJovraApplication : public QApplication {
public:
  TJovraApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
