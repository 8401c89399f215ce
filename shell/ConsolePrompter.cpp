/*
 * Exec answers a dialog when nobody can click: it prints the box's title and text and returns what
 * its escape button would give. NoDisplay tells whether the environment names an X or Wayland
 * display.
 */
#include "shell/ConsolePrompter.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>

#include <cstdlib>

namespace kestrane {

int TConsolePrompter::Exec(QDialog& dialog) {
  const std::string title = dialog.windowTitle().toStdString();
  auto* box = qobject_cast<QMessageBox*>(&dialog);
  if (box == nullptr) {
    PrintConsoleLine(out_, title, "cannot ask without a display; declined");
    // Only message boxes have a known harmless answer; any other dialog is rejected.
    return QDialog::Rejected;
  }
  PrintConsoleLine(out_, title, box->text().toStdString());
  QAbstractButton* answer = box->escapeButton();
  // A box without an escape button but with a single button, such as a plain OK notice, takes that
  // button; with several buttons and no escape button the answer is Cancel.
  if (answer == nullptr && box->buttons().size() == 1) answer = box->buttons().front();
  return answer == nullptr ? QMessageBox::Cancel : box->standardButton(answer);
}

void PrintConsoleLine(std::FILE* out, const std::string& caption, std::string text) {
  // Each CR is erased wherever it stands, so "a\r\nb" prints as "a\nb".
  for (auto at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) text.erase(at, 1);
  std::fprintf(out, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(out);
}

bool NoDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value != nullptr && *value != '\0';
  };
  return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

}  // namespace kestrane
