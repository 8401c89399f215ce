#pragma once
// What the shell's windows share: their frame, their caption, their text direction and the message
// boxes they show through the prompter.

#include <QMessageBox>
#include <QString>

#include <string>
#include <string_view>

namespace kestrane {

class IPrompter;

// A fixed frame with only the system menu and the close box, above every other window.
inline constexpr Qt::WindowFlags FixedDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                                    Qt::WindowStaysOnTopHint;

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

// ProductName + " - " + the menu text without its "...".
std::string WindowCaption(std::string_view menuText);

// Right to left when the loaded interface texts ask for it.
Qt::LayoutDirection TextDirection();

// A message box with an OK button, shown modally through the prompter.
void ShowMessageBox(IPrompter& prompter, QMessageBox::Icon icon, const std::string& caption, const std::string& text);

}  // namespace kestrane
