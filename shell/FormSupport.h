#pragma once
// What the shell's windows share: their frame, their caption, their text direction and the message
// boxes they show through the prompter.

#include <QMessageBox>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QIcon;
class QListWidget;
class QPixmap;
class QWidget;

namespace kestrane {

class IPrompter;

// A fixed frame with only the system menu and the close box, above every other window.
inline constexpr Qt::WindowFlags FixedDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                                    Qt::WindowStaysOnTopHint;

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

// A picture the program carries, by its resource name ("ABOUT_BACK"), read as the PNG file it is: from a
// name without a suffix Qt would load every image-format plugin to ask which one reads it.
QPixmap ProgramPicture(const char* name);
QIcon ProgramIcon(const char* name);

// ProductName + " - " + the menu text without its "...".
std::string WindowCaption(std::string_view menuText);

// Text from a page as a window, the console or the event store may show it: control characters become
// "?", and a long text is cut after 200 characters with "..." appended.
std::string PrintableText(std::string_view text);

// Right to left when the loaded interface texts ask for it.
Qt::LayoutDirection TextDirection();

// How wide a window must be for a title bar to show its caption whole, with the window system's icon and
// buttons beside it.
int CaptionWidth(const QWidget& window);

// Moves the window to the middle of its screen.
void CentreOnScreen(QWidget& window);

// The lines a list box shows, and replacing them.
std::vector<std::string> ShownLines(const QListWidget& list);
void ShowLines(QListWidget& list, const std::vector<std::string>& lines);

// Widens a message box until its caption fits its title bar.
void FitCaption(QMessageBox& box);

// A message box with an OK button, shown modally through the prompter.
void ShowMessageBox(IPrompter& prompter, QMessageBox::Icon icon, const std::string& caption, const std::string& text);

}  // namespace kestrane
