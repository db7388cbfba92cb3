#pragma once

#include <QDialog>

// The windows the program creates after the main window. Their contents come
// with the commands that use them; until then they are empty dialogs with
// their captions.

class TWaveExportStatus : public QDialog {
public:
  explicit TWaveExportStatus(QWidget* parent = nullptr);
};

class TFormGoToLineNumber : public QDialog {
public:
  explicit TFormGoToLineNumber(QWidget* parent = nullptr);
};

class TFormPrompt : public QDialog {
public:
  explicit TFormPrompt(QWidget* parent = nullptr);
};

class TFormHelp : public QDialog {
public:
  explicit TFormHelp(QWidget* parent = nullptr);
};
