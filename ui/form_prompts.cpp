/*
 * Implements TFormPrompts with Qt's standard message boxes and file dialogs. Each call is modal
 * and returns only after the user answers.
 */
#include "ui/form_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

bool TFormPrompts::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
  // Closing the box and pressing No both give false.
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TFormPrompts::ShowInformation(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::information(parent, caption, text);
}

void TFormPrompts::ShowError(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::critical(parent, caption, text);
}

QString TFormPrompts::AskOpenFileName(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString TFormPrompts::AskSaveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                                      const QString& current) {
  // current seeds the dialog's directory and, when it is not empty, is selected as the file.
  // setDefaultSuffix makes Qt append the suffix when the typed name has none.
  QFileDialog dialog(parent, QString(), current, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);
  if (!current.isEmpty()) {
    dialog.selectFile(current);
  }
  // Empty when the dialog is cancelled or returns no file.
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                 : QString();
}
