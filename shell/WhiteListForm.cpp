#include "shell/WhiteListForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "core/AppIdentity.h"
#include "core/UITexts.h"
#include "server/SiteAddress.h"
#include "server/SiteLists.h"
#include "shell/FormSupport.h"
#include "shell/Prompter.h"

namespace kestrane {

TWhiteListAskForm::TWhiteListAskForm(std::filesystem::path listFolder, IPrompter& prompter, QWidget* parent)
    : QDialog(parent, FixedDialogFlags), listFolder_(std::move(listFolder)), prompter_(prompter) {
  setFixedSize(442, 228);

  Label1 = new QLabel(this);
  Label1->setGeometry(16, 16, 408, 20);

  lblSite = new QLabel(this);
  lblSite->setGeometry(16, 40, 408, 104);
  lblSite->setWordWrap(true);
  // The site comes from the page: never let it be read as markup.
  lblSite->setTextFormat(Qt::PlainText);
  lblSite->setAutoFillBackground(true);
  QPalette white = lblSite->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  lblSite->setPalette(white);
  // Where Arial is not installed, fontconfig picks its closest sans-serif stand-in.
  QFont arial(QStringLiteral("Arial"), 16);
  arial.setStyleHint(QFont::SansSerif);
  lblSite->setFont(arial);

  chkRemember = new QCheckBox(this);
  chkRemember->setGeometry(16, 152, 408, 24);

  btnAllow = new QPushButton(this);
  btnAllow->setGeometry(16, 184, 103, 32);
  btnAllow->setDefault(true);
  connect(btnAllow, &QPushButton::clicked, this, &QDialog::accept);

  btnBlock = new QPushButton(this);
  btnBlock->setGeometry(320, 184, 104, 32);
  // Esc and the close box reject the dialog as well.
  connect(btnBlock, &QPushButton::clicked, this, &QDialog::reject);

  FormCreate();
}

void TWhiteListAskForm::FormCreate() {
  setWindowTitle(Q(ProductName));
  Label1->setText(Q(lblWebsiteConnect + " " + ProductName));
  chkRemember->setText(Q(chkDoNotAskAgain));
  btnAllow->setText(Q(btnWebsiteAllow));
  btnBlock->setText(Q(btnWebsiteBlock));
  setLayoutDirection(TextDirection());
}

bool TWhiteListAskForm::AskSitePermission(std::string_view origin) {
  const std::string site = SiteText(origin);
  chkRemember->setChecked(false);
  chkRemember->setEnabled(!site.empty());
  lblSite->setText(Q(site.empty() ? lblWebsiteUnkown : site));
  // Enter must answer Allow, whichever control the window system would have focused.
  btnAllow->setFocus();

  const bool allowed = prompter_.Exec(*this) == QDialog::Accepted;
  if (chkRemember->isEnabled() && chkRemember->isChecked()) Remember(site, allowed);
  return allowed;
}

void TWhiteListAskForm::Remember(const std::string& site, bool allowed) {
  try {
    AddSiteToList(listFolder_, site, allowed);
  } catch (const std::exception& error) {
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, msgAllowBlockListError + " " + error.what());
  }
}

}  // namespace kestrane
