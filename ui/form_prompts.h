#pragma once

#include <QString>

class QWidget;

// The main window's questions, messages and file dialogs, behind one object
// so that tests can answer them.
class TFormPrompts {
public:
  virtual ~TFormPrompts() = default;
  // Yes/No question with a question icon; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text);
  virtual void ShowInformation(QWidget* parent, const QString& caption, const QString& text);
  virtual void ShowError(QWidget* parent, const QString& caption, const QString& text);
  // Empty when cancelled.
  virtual QString AskOpenFileName(QWidget* parent, const QString& filter);
  virtual QString AskSaveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                                  const QString& current);
};
