#pragma once
// The prompter of an agent that runs without a display: nobody can answer, so a message box is
// printed to stderr and takes its cancel (or only) button, and any other dialog is declined.

#include <cstdio>
#include <string>

#include "shell/Prompter.h"

namespace kestrane {

class TConsolePrompter final : public IPrompter {
 public:
  explicit TConsolePrompter(std::FILE* out = stderr) : out_(out) {}
  int Exec(QDialog& dialog) override;

 private:
  std::FILE* out_;
};

// "caption: text" and a line end on `out`, flushed, without the CRs of the texts' Windows line ends.
void PrintConsoleLine(std::FILE* out, const std::string& caption, std::string text);

// True when neither an X nor a Wayland display is named in the environment.
bool NoDisplay();

}  // namespace kestrane
