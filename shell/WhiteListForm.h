#pragma once
// Asks the desktop user whether a page whose site is in neither site list may use the agent, and can
// remember the answer in the lists. One dialog per question.

#include <QDialog>

#include <filesystem>
#include <string_view>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrane {

class IPrompter;

class TWhiteListAskForm final : public QDialog {
 public:
  // `listFolder` holds the site lists; `prompter` shows this dialog and the error box.
  TWhiteListAskForm(std::filesystem::path listFolder, IPrompter& prompter, QWidget* parent = nullptr);

  // True when the user allowed the origin's site. With "don't ask again" checked, the site goes to the
  // allow or block list; a list that cannot be written is reported and the answer still stands.
  bool AskSitePermission(std::string_view origin);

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
};

}  // namespace kestrane
