#include "shell/FormSupport.h"

#include "core/AppIdentity.h"
#include "core/UITexts.h"
#include "shell/Prompter.h"

namespace kestrane {

std::string WindowCaption(std::string_view menuText) {
  std::string text(menuText);
  for (auto at = text.find("..."); at != std::string::npos; at = text.find("...", at)) text.erase(at, 3);
  return ProductName + " - " + text;
}

Qt::LayoutDirection TextDirection() { return IsRightToLeft ? Qt::RightToLeft : Qt::LeftToRight; }

void ShowMessageBox(IPrompter& prompter, QMessageBox::Icon icon, const std::string& caption, const std::string& text) {
  QMessageBox box(icon, Q(caption), Q(text), QMessageBox::Ok, nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
  prompter.Exec(box);
}

}  // namespace kestrane
