#include "shell/FormSupport.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>

#include "core/AppIdentity.h"
#include "core/UITexts.h"
#include "shell/Prompter.h"

namespace kestrane {

QPixmap ProgramPicture(const char* name) {
  // Even with the format named, a reader that may detect it asks every plugin first.
  QImageReader reader(QStringLiteral(":/kestrane/") + QLatin1String(name), "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

QIcon ProgramIcon(const char* name) { return QIcon(ProgramPicture(name)); }

std::string WindowCaption(std::string_view menuText) {
  std::string text(menuText);
  for (auto at = text.find("..."); at != std::string::npos; at = text.find("...", at)) text.erase(at, 3);
  return ProductName + " - " + text;
}

std::string PrintableText(std::string_view text) {
  constexpr std::size_t kMaxShown = 200;
  std::string shown;
  for (char c : text.substr(0, kMaxShown)) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  if (text.size() > kMaxShown) shown += "...";
  return shown;
}

Qt::LayoutDirection TextDirection() { return IsRightToLeft ? Qt::RightToLeft : Qt::LeftToRight; }

int CaptionWidth(const QWidget& window) {
  // Title bars often set their caption in a larger or bolder face than the window's own text.
  constexpr double kTitleFaceAllowance = 1.3;
  constexpr int kIconAndButtons = 160;
  QFont title = window.font();
  title.setBold(true);
  const int text = QFontMetrics(title).horizontalAdvance(window.windowTitle());
  return static_cast<int>(text * kTitleFaceAllowance) + kIconAndButtons;
}

void CentreOnScreen(QWidget& window) {
  if (const QScreen* shown = window.screen()) window.move(shown->availableGeometry().center() - window.rect().center());
}

std::vector<std::string> ShownLines(const QListWidget& list) {
  std::vector<std::string> lines;
  for (int row = 0; row < list.count(); ++row) lines.push_back(list.item(row)->text().toStdString());
  return lines;
}

void ShowLines(QListWidget& list, const std::vector<std::string>& lines) {
  list.clear();
  for (const auto& line : lines) list.addItem(Q(line));
}

void FitCaption(QMessageBox& box) {
  // A message box sizes itself to its text and ignores a minimum width; a spacer across its grid does not.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  grid->addItem(new QSpacerItem(CaptionWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

void ShowMessageBox(IPrompter& prompter, QMessageBox::Icon icon, const std::string& caption, const std::string& text) {
  QMessageBox box(icon, Q(caption), Q(text), QMessageBox::Ok, nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
  FitCaption(box);
  prompter.Exec(box);
}

}  // namespace kestrane
