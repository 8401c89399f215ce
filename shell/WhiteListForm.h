#pragma once
// Asks the desktop user whether a page whose site is in neither site list may use the agent, and can
// remember the answer in the lists. One dialog per question.

#include <QDialog>

#include <filesystem>
#include <string_view>

class QCheckBox;
class QFontMetrics;
class QLabel;
class QPushButton;

namespace kestrane {

// The site as the dialog shows it: lines that fit `width`, at most `maxLines` of them, the whole site
// whenever it fits and otherwise its start and end with an ellipsis between.
QString SiteLines(const QString& site, const QFontMetrics& metrics, int width, int maxLines);

class IPrompter;

class TWhiteListAskForm final : public QDialog {
 public:
  // `listFolder` holds the site lists; `prompter` shows this dialog and the error box.
  TWhiteListAskForm(std::filesystem::path listFolder, IPrompter& prompter, QWidget* parent = nullptr);

  // True when the user allowed the origin's site. With "don't ask again" checked, the site goes to the
  // allow or block list; a list that cannot be written is reported and the answer still stands.
  bool AskSitePermission(std::string_view origin);

  // Placed `depth` steps down and right of the screen's middle, for the questions already open below.
  void Cascade(int depth);
  // The page has gone: the open question closes as refused and remembers nothing.
  void PageGone();
  bool PageLeft() const { return pageLeft_; }
  // The last answer went into a list.
  bool Remembered() const { return remembered_; }

  QLabel* Label1 = nullptr;
  QLabel* lblSite = nullptr;
  QCheckBox* chkRemember = nullptr;
  QPushButton* btnAllow = nullptr;
  QPushButton* btnBlock = nullptr;

 private:
  void FormCreate();
  void Remember(const std::string& site, bool allowed);

  std::filesystem::path listFolder_;
  IPrompter& prompter_;
  bool pageLeft_ = false;
  bool remembered_ = false;
};

}  // namespace kestrane
