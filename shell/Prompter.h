#pragma once
// Every modal dialog and message box of the shell is shown through a prompter. The application shows
// them for the user to answer; tests hand in a prompter that answers the real dialog by pressing its
// keys and buttons, so the same code runs under both.

class QDialog;

namespace kestrane {

class IPrompter {
 public:
  virtual ~IPrompter() = default;
  // Shows the dialog modally and returns its result code (QDialog::exec).
  virtual int Exec(QDialog& dialog) = 0;
};

class TModalPrompter final : public IPrompter {
 public:
  int Exec(QDialog& dialog) override;
};

}  // namespace kestrane
