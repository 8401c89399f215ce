/*
 * Drives the site permission dialog TWhiteListAskForm through a scripted prompter, so each
 * AskSitePermission call runs the real modal dialog while a queued action clicks or types as a
 * user would. The tests check the texts and window flags, how the origin is shown, which answers
 * are remembered in the allow_list and block_list files of the form's folder, how a long site is
 * fitted into its label, cascading, and how a failed write is reported in a second dialog while
 * the answer stands.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "core/AppIdentity.h"
#include "core/UITexts.h"
#include "server/sites/ListFile.h"
#include "shell/ScriptedPrompter.h"
#include "shell/WhiteListForm.h"

namespace kestrane {
namespace {

using test::TScriptedPrompter;
using test::ReadListFile;
using test::TempDir;

class WhiteListFormTest : public ::testing::Test {
 protected:
  TempDir folder_;
  // Each Then queues one answer, taken in order by the next dialog the form shows.
  TScriptedPrompter prompter_;
};

TEST_F(WhiteListFormTest, NamesTheProductAndStaysOnTop) {
  TWhiteListAskForm form(folder_.path(), prompter_);
  EXPECT_EQ(form.windowTitle().toStdString(), ProductName);
  EXPECT_EQ(form.Label1->text().toStdString(), "This website is trying to connect to " + ProductName);
  EXPECT_EQ(form.chkRemember->text().toStdString(), "Don't ask again for this site");
  EXPECT_EQ(form.btnAllow->text().toStdString(), "Allow");
  EXPECT_EQ(form.btnBlock->text().toStdString(), "Block");
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
  EXPECT_EQ(form.size(), QSize(442, 228));
}

TEST_F(WhiteListFormTest, FollowsTheTextDirectionOfTheInterfaceTexts) {
  // The flag is read when a form is built: the first form is built right to left, and ResetUITexts
  // runs before the second form is built, which then comes out left to right.
  IsRightToLeft = true;
  TWhiteListAskForm rightToLeft(folder_.path(), prompter_);
  ResetUITexts();
  TWhiteListAskForm leftToRight(folder_.path(), prompter_);
  EXPECT_EQ(rightToLeft.layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(leftToRight.layoutDirection(), Qt::LeftToRight);
}

struct SiteCase {
  const char* origin;
  const char* shown;
  const char* remembered;  // the allow list after Allow with the box clicked
};

TEST_F(WhiteListFormTest, ShowsTheSiteInLowerCaseOrUnknownWebsite) {
  const SiteCase cases[] = {
      {"https://Shop.Example.COM:8443", "shop.example.com:8443", "shop.example.com:8443\r\n"},
      {"https://Shop.Example.COM", "shop.example.com", "shop.example.com\r\n"},
      {"http://[::1]:8080", "[::1]:8080", "[::1]:8080\r\n"},
      // An unknown website can never be remembered: its box cannot be ticked.
      {"", "Unknown Website", "<missing>"},
      {"null", "Unknown Website", "<missing>"},
      {"https://<b>bold</b>.example", "Unknown Website", "<missing>"},
  };
  for (const auto& row : cases) {
    // A fresh folder per row, so a list written by one row cannot show up in the next row's check.
    TempDir folder;
    TWhiteListAskForm form(folder.path(), prompter_);
    std::string shown;
    prompter_.Then([&](QDialog&) {
      shown = form.lblSite->text().toStdString();
      // A real mouse click at a fixed point inside the check box, so every row does the same and
      // only the site decides whether the tick takes effect.
      QTest::mouseClick(form.chkRemember, Qt::LeftButton, {}, QPoint(8, 12));
      TScriptedPrompter::PressEnter(form);
    });
    // Enter answers Allow, so every row is allowed, the unknown website included.
    EXPECT_TRUE(form.AskSitePermission(row.origin)) << row.origin;
    EXPECT_EQ(shown, row.shown) << row.origin;
    EXPECT_EQ(ReadListFile(folder.path(), "allow_list"), row.remembered) << row.origin;
    EXPECT_EQ(ReadListFile(folder.path(), "block_list"), "<missing>") << row.origin;
  }
}

struct AnswerCase {
  const char* name;
  bool remember;
  std::function<void(TWhiteListAskForm&)> answer;
  bool allowed;
  const char* allowAfter;
  const char* blockAfter;
};

TEST_F(WhiteListFormTest, AnswersAndRemembersWhatTheUserChose) {
  // The expected block list when a refusal is remembered: the site in lower case with a CRLF
  // ending.
  const char* site = "shop.example.com:8443\r\n";
  const AnswerCase cases[] = {
      {"Enter", false, [](TWhiteListAskForm& f) { TScriptedPrompter::PressEnter(f); }, true, "kept.test\n", ""},
      {"Enter, remembered", true, [](TWhiteListAskForm& f) { TScriptedPrompter::PressEnter(f); }, true,
       "kept.test\r\nshop.example.com:8443\r\n", ""},
      {"Allow clicked, remembered", true, [](TWhiteListAskForm& f) { QTest::mouseClick(f.btnAllow, Qt::LeftButton); },
       true, "kept.test\r\nshop.example.com:8443\r\n", ""},
      {"Block clicked", false, [](TWhiteListAskForm& f) { QTest::mouseClick(f.btnBlock, Qt::LeftButton); }, false,
       "kept.test\n", ""},
      {"Block clicked, remembered", true,
       [](TWhiteListAskForm& f) { QTest::mouseClick(f.btnBlock, Qt::LeftButton); }, false, "kept.test\n", site},
      {"Esc, remembered", true, [](TWhiteListAskForm& f) { TScriptedPrompter::PressEscape(f); }, false,
       "kept.test\n", site},
      {"close box", false, [](TWhiteListAskForm& f) { TScriptedPrompter::CloseWindow(f); }, false, "kept.test\n", ""},
      {"close box, remembered", true, [](TWhiteListAskForm& f) { TScriptedPrompter::CloseWindow(f); }, false,
       "kept.test\n", site},
  };
  // Both lists are rewritten before each row; the allow list's bare LF survives unless a site is
  // appended, and then the file comes back with CRLF endings, e.g. "kept.test\n" becomes
  // "kept.test\r\nshop.example.com:8443\r\n".
  for (const auto& row : cases) {
    folder_.Write("allow_list", "kept.test\n");
    folder_.Write("block_list", "");
    TWhiteListAskForm form(folder_.path(), prompter_);
    prompter_.Then([&](QDialog&) {
      // Space on the check box ticks it before the answer is given.
      if (row.remember) QTest::keyClick(form.chkRemember, Qt::Key_Space);
      row.answer(form);
    });
    // Escape and the close box refuse just as Block does, and with the box ticked they put the
    // site in the block list.
    EXPECT_EQ(form.AskSitePermission("https://Shop.Example.COM:8443"), row.allowed) << row.name;
    EXPECT_EQ(ReadListFile(folder_.path(), "allow_list"), row.allowAfter) << row.name;
    EXPECT_EQ(ReadListFile(folder_.path(), "block_list"), row.blockAfter) << row.name;
  }
  // One shown dialog per row means no error box followed any write.
  EXPECT_EQ(prompter_.shown().size(), std::size(cases));  // no error box on the way
}

// The whole site, its end above all: a look-alike differs from the site it imitates at its end.
TEST_F(WhiteListFormTest, ShowsALongSiteWholeOrWithItsMiddleLeftOutNeverItsEnd) {
  // The look-alike fits the label whole, over several lines if need be; the huge site of twenty
  // labels does not fit and must be shortened in the middle.
  const std::string lookAlike = "accounts.trusted-bank.com.login.secure.session.verify.id.evil-host.example:8443";
  std::string huge;
  for (int label = 0; label < 20; ++label) huge += "segment" + std::to_string(label) + ".";
  huge += "the-real-end.example:9443";
  const struct {
    std::string site;
    bool whole;
  } cases[] = {{"shop.example.com:8443", true}, {lookAlike, true}, {huge, false}};
  for (const auto& row : cases) {
    TWhiteListAskForm form(folder_.path(), prompter_);
    QString shown;
    prompter_.Then([&](QDialog& dialog) {
      shown = form.lblSite->text();
      TScriptedPrompter::PressEscape(dialog);
    });
    form.AskSitePermission("https://" + row.site);
    const QFontMetrics metrics = form.lblSite->fontMetrics();
    // The label may break the site into lines; every line must fit the label's width and all of
    // them its height.
    const QStringList lines = shown.split(u'\n');
    EXPECT_LE(lines.size() * metrics.lineSpacing(), form.lblSite->height()) << row.site;
    for (const QString& line : lines)
      EXPECT_LE(metrics.horizontalAdvance(line), form.lblSite->contentsRect().width()) << line.toStdString();
    const std::string joined = QString(shown).remove(u'\n').toStdString();
    if (row.whole) {
      EXPECT_EQ(joined, row.site);
    } else {
      EXPECT_NE(joined.find("\u2026"), std::string::npos) << joined;
      // The shortened text keeps the first nine characters and the whole end, with an ellipsis
      // between them.
      EXPECT_EQ(joined.substr(0, 9), row.site.substr(0, 9)) << joined;
      EXPECT_TRUE(joined.ends_with("segment19.the-real-end.example:9443")) << joined;
    }
  }
}

TEST_F(WhiteListFormTest, AQuestionWhosePageLeftClosesAsRefusedAndRemembersNothing) {
  TWhiteListAskForm form(folder_.path(), prompter_);
  prompter_.Then([&](QDialog&) {
    QTest::keyClick(form.chkRemember, Qt::Key_Space);  // ticked, but never answered
    // Called while the dialog is still up; the question then ends as refused although the box is
    // ticked.
    form.PageGone();
  });
  EXPECT_FALSE(form.AskSitePermission("https://shop.example.com"));
  // PageLeft and Remembered tell how it ended: the page went away and nothing was stored.
  EXPECT_TRUE(form.PageLeft());
  EXPECT_FALSE(form.Remembered());
  EXPECT_EQ(ReadListFile(folder_.path(), "allow_list"), "<missing>");
  EXPECT_EQ(ReadListFile(folder_.path(), "block_list"), "<missing>");
}

TEST_F(WhiteListFormTest, QuestionsOpenTogetherAreCascadedAndShowTheProductIcon) {
  TWhiteListAskForm first(folder_.path(), prompter_);
  TWhiteListAskForm second(folder_.path(), prompter_);
  first.Cascade(0);
  second.Cascade(1);
  // Consecutive cascade indexes move the window at least 24 pixels right and down.
  const QPoint step = second.pos() - first.pos();
  EXPECT_GE(step.x(), 24);
  EXPECT_GE(step.y(), 24);
  const QImage product = QIcon(QStringLiteral(":/kestrane/LMRQ_ICO")).pixmap(32).toImage();
  ASSERT_FALSE(product.isNull());
  EXPECT_EQ(first.windowIcon().pixmap(32).toImage(), product);
}

TEST_F(WhiteListFormTest, UnwritableListIsReportedAndTheAnswerStands) {
  folder_.Write("allow_list", "kept.test\r\n");
  // A read-only allow list makes the Allow write fail with Permission denied.
  const auto allowList = folder_.path() / "allow_list";
  ::chmod(allowList.c_str(), 0444);
  // A plain file used as the form's folder, so the block list cannot be created under it.
  folder_.Write("not_a_folder", "");
  const struct {
    std::filesystem::path folder;
    bool allow;
    std::string reason;
  } cases[] = {
      {folder_.path(), true, "Cannot write file " + allowList.string() + ": Permission denied"},
      {folder_.path() / "not_a_folder", false,
       "Cannot write file " + (folder_.path() / "not_a_folder" / "block_list").string() + ": Not a directory"},
  };
  for (const auto& row : cases) {
    // A fresh prompter per row, so shown() holds only this row's two dialogs: the question and the
    // error box.
    TScriptedPrompter prompter;
    TWhiteListAskForm form(row.folder, prompter);
    prompter.Then([&](QDialog&) {
      QTest::keyClick(form.chkRemember, Qt::Key_Space);
      QTest::mouseClick(row.allow ? form.btnAllow : form.btnBlock, Qt::LeftButton);
    });
    // Queued second, because the error box only appears after the answer has been given.
    prompter.Then(TScriptedPrompter::PressEnter);  // the error box's OK
    EXPECT_EQ(form.AskSitePermission("https://shop.example.com"), row.allow) << row.reason;
    ASSERT_EQ(prompter.shown().size(), 2u) << row.reason;
    EXPECT_EQ(prompter.shown()[1].title, ProductName);
    EXPECT_EQ(prompter.shown()[1].text, "Cannot write to Allow/Block Lists: " + row.reason);
  }
  // The failed write left the read-only list as it was.
  EXPECT_EQ(ReadListFile(folder_.path(), "allow_list"), "kept.test\r\n");
}

}  // namespace
}  // namespace kestrane
