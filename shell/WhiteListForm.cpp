#include "shell/WhiteListForm.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <algorithm>

#include "core/AppIdentity.h"
#include "core/UITexts.h"
#include "server/sites/SiteAddress.h"
#include "server/sites/SiteLists.h"
#include "shell/FormSupport.h"
#include "shell/Prompter.h"

namespace kestrane {

namespace {

// The longest start of `text` from `from` that fits the width, broken after a dot, colon or hyphen when
// one is in its second half. At least one character, so a line always moves on.
int LineEnd(const QString& text, int from, const QFontMetrics& metrics, int width) {
  int end = from + 1;
  while (end < text.size() && metrics.horizontalAdvance(text.mid(from, end + 1 - from)) <= width) ++end;
  if (end == text.size()) return end;
  for (int at = end - 1; at > from + (end - from) / 2; --at)
    if (text[at] == u'.' || text[at] == u':' || text[at] == u'-') return at + 1;
  return end;
}

QStringList Wrapped(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  for (int from = 0; from < text.size();) {
    const int end = LineEnd(text, from, metrics, width);
    lines << text.mid(from, end - from);
    from = end;
  }
  return lines;
}

}  // namespace

QString SiteLines(const QString& site, const QFontMetrics& metrics, int width, int maxLines) {
  QStringList lines = Wrapped(site, metrics, width);
  // Too long even wrapped: the middle gives way, never the end, where a look-alike differs from the
  // site it imitates. The end keeps two thirds of what is shown.
  for (qsizetype kept = site.size() - 1; lines.size() > maxLines && kept > 1; --kept) {
    const qsizetype head = kept / 3;
    lines = Wrapped(site.left(head) + QChar(0x2026) + site.right(kept - head), metrics, width);
  }
  return lines.join(u'\n');
}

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
  const int lines = std::max(1, lblSite->contentsRect().height() / lblSite->fontMetrics().lineSpacing());
  lblSite->setText(SiteLines(Q(site.empty() ? lblWebsiteUnkown : site), lblSite->fontMetrics(),
                             lblSite->contentsRect().width(), lines));
  // Enter must answer Allow, whichever control the window system would have focused.
  btnAllow->setFocus();

  const bool allowed = prompter_.Exec(*this) == QDialog::Accepted && !pageLeft_;
  remembered_ = !pageLeft_ && chkRemember->isEnabled() && chkRemember->isChecked();
  if (remembered_) Remember(site, allowed);
  return allowed;
}

void TWhiteListAskForm::Cascade(int depth) {
  // Far enough apart that each question's frame and heading show; after eight it starts over.
  constexpr int kStep = 32;
  constexpr int kSteps = 8;
  CentreOnScreen(*this);
  move(pos() + QPoint(kStep, kStep) * (depth % kSteps));
}

void TWhiteListAskForm::PageGone() {
  pageLeft_ = true;
  reject();
}

void TWhiteListAskForm::Remember(const std::string& site, bool allowed) {
  try {
    AddSiteToList(listFolder_, site, allowed);
  } catch (const std::exception& error) {
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, msgAllowBlockListError + " " + error.what());
  }
}

}  // namespace kestrane
