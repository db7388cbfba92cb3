/*
 * Makes the application catch any exception that leaves event delivery, report it in a critical
 * message box titled with the application name, and keep the event loop running.
 */
#include "ui/jovra_application.h"

#include <QMessageBox>
#include <exception>

TJovraApplication::TJovraApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("JovraTracker");
}

bool TJovraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, applicationName(), QString::fromStdString(error.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, applicationName(), "An unexpected error occurred.");
  }
  // Returning false reports the failed event as not handled.
  return false;
}
