#pragma once
// Answers the shell's real dialogs the way a user would: once a dialog is up, the next scripted action
// presses its keys or buttons. Records what each dialog showed.

#include <QDialog>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/Prompter.h"

namespace kestrane::test {

struct TShownDialog {
  std::string title;
  std::string text;  // a message box's text; empty for other dialogs
};

class TScriptedPrompter final : public IPrompter {
 public:
  using TAction = std::function<void(QDialog&)>;

  void Then(TAction action) { actions_.push_back(std::move(action)); }
  int Exec(QDialog& dialog) override;

  const std::vector<TShownDialog>& shown() const { return shown_; }

  // Actions.
  static void PressEnter(QDialog& dialog);
  static void PressEscape(QDialog& dialog);
  static void CloseWindow(QDialog& dialog);

 private:
  std::deque<TAction> actions_;
  std::vector<TShownDialog> shown_;
};

}  // namespace kestrane::test
