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
    std::fprintf(out_, "%s: cannot ask without a display; declined\n", title.c_str());
    std::fflush(out_);
    return QDialog::Rejected;
  }
  std::string text = box->text().toStdString();
  for (auto at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) text.erase(at, 1);
  std::fprintf(out_, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(out_);
  QAbstractButton* answer = box->escapeButton();
  if (answer == nullptr && box->buttons().size() == 1) answer = box->buttons().front();
  return answer == nullptr ? QMessageBox::Cancel : box->standardButton(answer);
}

bool NoDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

}  // namespace kestrane
