/*
 * Constructs four dialogs that hold only their captions; only the help dialog gets the Qt::Window
 * flag and an 800 by 600 size.
 */
#include "ui/form_shells.h"

TWaveExportStatus::TWaveExportStatus(QWidget* parent) : QDialog(parent) {
  setWindowTitle("WAV export");
}

TFormGoToLineNumber::TFormGoToLineNumber(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Go to line number");
}

TFormPrompt::TFormPrompt(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Prompt");
}

TFormHelp::TFormHelp(QWidget* parent) : QDialog(parent, Qt::Window) {
  setWindowTitle("Help");
  resize(800, 600);
}
