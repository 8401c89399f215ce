/*
 * Tests the settings window against a machine fixture that provides a user data folder, a config
 * store and a scripted prompter answering each box or dialog in turn. Tests edit fields the way a
 * user does, typing and clicking after the button's tab is brought forward. They then check the
 * list files in the user data folder, the keys the settings file holds as read by a fresh store,
 * and the boxes that were shown. The fixture's options point at that folder and vault, use an
 * install command that succeeds, and count calls to the two restart callbacks, which tests compare
 * with the form's changed flags. Answers must be queued with Then before the click or ShowModal
 * that raises the box.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/UITexts.h"
#include "server/certificates/CertificateFiles.h"
#include "server/certificates/Certificates.h"
#include "server/sites/SiteLists.h"
#include "server/certificates/CertTestSupport.h"
#include "shell/QtTestApplication.h"
#include "shell/ScriptedPrompter.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "shell/SettingsForm.h"

namespace kestrane {
namespace {

using test::TScriptedPrompter;

// Passed as the default to GetString, so a missing key reads as this marker and stays distinct
// from an empty stored value.
constexpr const char* kAbsent = "<absent>";

class SettingsFormTest : public ::testing::Test {
 protected:
  SettingsFormTest() {
    // The folder must exist before a form reads its list files there and creates the missing ones.
    std::filesystem::create_directories(UserData());
    options_.userDataFolder = UserData();
    options_.vault = machine_.Options(false);
    // "sh -c exit 0" succeeds without doing anything, so certificate installation reports success
    // unless a test sets another command.
    options_.elevatedInstallCommand = {"sh", "-c", "exit 0"};
    // These counters let tests check that each restart callback runs only after its own Apply.
    options_.onServerSettingsChanged = [this] { ++serverRestarts_; };
    options_.onPrintJobsWatcherSettingsChanged = [this] { ++watcherRestarts_; };
  }

  std::filesystem::path UserData() const { return machine_.UserData(); }
  std::filesystem::path ConfigFolder() const { return machine_.Root() / "config"; }

  // Created on first use and kept, so values set before MakeForm are in the same store the form
  // uses. Resetting config_ gives a new store on the next call.
  TConfigStore& Config() {
    if (!config_) config_ = std::make_unique<TConfigStore>(ConfigFolder());
    return *config_;
  }
  std::unique_ptr<TSettingsForm> MakeForm() {
    // Every form made here shares the fixture's options and prompter; tests that need a prompter
    // of their own build the form directly.
    return std::make_unique<TSettingsForm>(Config(), options_, prompter_);
  }
  // What the settings file holds, read by a store of its own.
  std::string Stored(std::string_view key) { return TConfigStore(ConfigFolder()).GetString(key, kAbsent); }
  // Reads a file in the user data folder; tests compare whole contents, CRLF line ends included.
  std::string File(std::string_view name) { return testing::ReadFile(UserData() / name); }

  std::vector<std::string> Items(const QListWidget& list) {
    std::vector<std::string> items;
    for (int row = 0; row < list.count(); ++row) items.push_back(list.item(row)->text().toStdString());
    return items;
  }
  // The message boxes shown so far, as (caption, text).
  std::vector<std::pair<std::string, std::string>> Boxes() {
    std::vector<std::pair<std::string, std::string>> boxes;
    // Lists every box the fixture prompter has shown, in order, including ones a handler answered.
    for (const auto& shown : prompter_.shown()) boxes.emplace_back(shown.title, shown.text);
    return boxes;
  }
  // As the user does: the window is up and the button's tab in front.
  void Click(QPushButton* button) {
    button->window()->show();
    // Walks up from the button. When a widget's grandparent is a QTabWidget, the widget is a page
    // of that tab widget (its parent is the internal stack), so it is made current. Nested tab
    // widgets are each set this way.
    for (QWidget* page = button; page != nullptr; page = page->parentWidget()) {
      QWidget* stack = page->parentWidget();
      if (auto* tabs = stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr) {
        tabs->setCurrentWidget(page);
      }
    }
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void Type(QLineEdit* edit, const std::string& text) {
    // Clears the field first so the keys replace its text. keyClicks goes through the widget's key
    // handling, so the field's input rules apply: "31a28" typed into the port becomes "3128".
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
  }

  testing::TVaultMachine machine_;
  TSettingsFormOptions options_;
  std::unique_ptr<TConfigStore> config_;
  TScriptedPrompter prompter_;
  int serverRestarts_ = 0;
  int watcherRestarts_ = 0;
};

TEST_F(SettingsFormTest, OpensWithItsTextsTheFilesAndTheStoredSettings) {
  // The lists are read with CRLF or LF line ends. The san file also has an empty line and a name
  // containing a space, which the list view leaves out.
  testing::WriteFile(UserData() / "allow_list", "Shop.Example:8443\r\nkept.test\n");
  testing::WriteFile(UserData() / "san", "printer-01\r\n\r\nbad name\r\n10.0.0.5\r\n");
  Config().SetString("ProxyHost", "proxy.lan");
  Config().SetString("ProxyPort", "3128");
  Config().SetString("ProxyUser", "alice");
  Config().SetString("ProxyPass", "s3cret");
  // "True" and "false" in differing case both map to checkbox states.
  Config().SetString("ProxyAutoDetect", "True");
  Config().SetString("UseSSL", "false");
  Config().SetString("PrintJobsWatcherMaxThreads", "7");
  const auto form = MakeForm();

  EXPECT_EQ(form->windowTitle().toStdString(), ProductName + " - Settings");
  EXPECT_EQ(form->size(), QSize(615, 447));
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  std::vector<std::string> tabs;
  for (int i = 0; i < form->tabSettings->count(); ++i) tabs.push_back(form->tabSettings->tabText(i).toStdString());
  EXPECT_EQ(tabs, (std::vector<std::string>{"Sites Manager", "Proxy", "Security Certificate", "Advanced Options"}));
  EXPECT_EQ(form->tabSettings->currentIndex(), 0);
  EXPECT_EQ(form->pageControl1->currentIndex(), 0);
  EXPECT_EQ(form->Label1->text().toStdString(), "Authorized Sites with permanent access");
  EXPECT_EQ(form->btnGenServerCert->text().toStdString(), "Generate Server Certificate...");

  EXPECT_EQ(Items(*form->allowedLst), (std::vector<std::string>{"Shop.Example:8443", "kept.test"}));
  EXPECT_EQ(Items(*form->blockedLst), std::vector<std::string>{});
  EXPECT_EQ(File("block_list"), "");  // created when missing
  // The empty line and "bad name" from the file are not shown.
  EXPECT_EQ(Items(*form->lstSAN), (std::vector<std::string>{"printer-01", "10.0.0.5"}));

  EXPECT_EQ(form->txtProxyHost->text().toStdString(), "proxy.lan");
  EXPECT_EQ(form->txtProxyPort->text().toStdString(), "3128");
  EXPECT_EQ(form->txtProxyUsername->text().toStdString(), "alice");
  EXPECT_EQ(form->txtProxyPassword->text().toStdString(), "s3cret");
  EXPECT_EQ(form->txtProxyPassword->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form->chkProxyAutoDetection->isChecked());
  EXPECT_FALSE(form->chkUseSSL->isChecked());
  EXPECT_EQ(form->sePrintJobsWatcherThreads->value(), 7);
  EXPECT_EQ(form->sePrintJobsWatcherThreads->maximum(), 100);
  EXPECT_TRUE(form->gbCA->isEnabled());
  // Opening the window alone marks nothing as changed.
  EXPECT_FALSE(form->ServerSettingsChanged);
  EXPECT_FALSE(form->PrintJobsWatcherSettingsChanged);
}

TEST_F(SettingsFormTest, OptionsNotStoredShowTheirDefaults) {
  const auto form = MakeForm();
  EXPECT_TRUE(form->chkUseSSL->isChecked());
  EXPECT_FALSE(form->chkProxyAutoDetection->isChecked());
  EXPECT_EQ(form->cboProxyAuth->currentIndex(), 0);
  EXPECT_GE(form->sePrintJobsWatcherThreads->value(), 1);  // the number of processors
  // Like the block list, missing allow and san files are created empty.
  EXPECT_EQ(File("allow_list"), "");
  EXPECT_EQ(File("san"), "");
}

TEST_F(SettingsFormTest, StoredAuthenticationSelectsItsItemOrNone) {
  const struct {
    const char* stored;
    int selected;
  } cases[] = {{"NTLM", 1}, {"DIGEST", 2}, {"BASIC", 3}, {"basic", -1}, {"Kerberos", -1}};
  for (const auto& row : cases) {
    Config().SetString("ProxyAuth", row.stored);
    const auto form = MakeForm();
    EXPECT_EQ(form->cboProxyAuth->currentIndex(), row.selected) << row.stored;
  }
}

// One row per typed text: which list tab is active, the line expected to be appended to that tab's
// file, and the warning text.
struct SiteAddCase {
  const char* typed;
  bool blockedTab;
  const char* line;     // appended to the list file; "" when nothing is added
  const char* warning;  // the warning box's text; "" when none is shown
};

TEST_F(SettingsFormTest, AddAppendsWhatTheTypedTextNames) {
  // Web addresses are reduced to host and port, with case kept, so "Shop.Example.COM:8080" is
  // stored. A port above 65535 or a space in the host is refused. Blank text neither adds nor
  // warns.
  const SiteAddCase cases[] = {
      {"https://Shop.Example.COM:8080/path?q=1", false, "Shop.Example.COM:8080", ""},
      {"http://Intranet.Example/login", false, "Intranet.Example", ""},
      {"ipp://printer.local:631/ipp/print", false, "printer.local:631", ""},
      {"  plain.example  ", false, "plain.example", ""},
      {"00:1A:2B:3C:4D:5E", false, "00:1A:2B:3C:4D:5E", ""},
      // Device values are stored whole: a camera's name is what the camera requests look up.
      {"USB Camera: Front", false, "USB Camera: Front", ""},
      {"UVC Camera (046d:0825)", false, "UVC Camera (046d:0825)", ""},
      {"10.0.0.9:9100", true, "10.0.0.9:9100", ""},
      {"https://Evil.Example", true, "Evil.Example", ""},
      {"http://bad host/", false, "", "Invalid URL address: `http://bad host/` names no valid host and port"},
      {"https://shop.example:99999", true, "",
       "Invalid URL address: `https://shop.example:99999` names no valid host and port"},
      {"   ", false, "", ""},
      // Text that neither the site parser nor a device name can be: refused, not kept as a site.
      {"bad site ^^", false, "", "Invalid URL address: `bad site ^^` is neither a site nor a device name"},
      {"lab printer <3", true, "", "Invalid URL address: `lab printer <3` is neither a site nor a device name"},
      {"Integrated Camera, Rear #2", false, "Integrated Camera, Rear #2", ""},
  };
  for (const auto& row : cases) {
    // Each row starts from the same two files, so its expectations describe one Add only.
    testing::WriteFile(UserData() / "allow_list", "kept.test\r\n");
    testing::WriteFile(UserData() / "block_list", "");
    // A fresh prompter per row, so shown() holds only this row's box.
    TScriptedPrompter prompter;
    TSettingsForm form(Config(), options_, prompter);
    form.pageControl1->setCurrentIndex(row.blockedTab ? 1 : 0);
    Type(form.txtURL, row.typed);
    // A warning box needs an answer queued before the click raises it.
    if (*row.warning != '\0') prompter.Then(TScriptedPrompter::PressEnter);
    Click(form.btnAdd);

    const bool added = *row.line != '\0';
    // For an allow-tab row that adds, the allow file gains "line\r\n" after kept.test; in every
    // other case it stays at kept.test alone.
    const std::string allow = "kept.test\r\n" + std::string(added && !row.blockedTab ? row.line + std::string("\r\n") : "");
    const std::string block = added && row.blockedTab ? row.line + std::string("\r\n") : "";
    EXPECT_EQ(File("allow_list"), allow) << row.typed;
    EXPECT_EQ(File("block_list"), block) << row.typed;
    // The active tab's list shows kept.test (on the allow tab only) plus the new line when one was
    // added.
    EXPECT_EQ(Items(row.blockedTab ? *form.blockedLst : *form.allowedLst).size(),
              (row.blockedTab ? 0u : 1u) + (added ? 1u : 0u))
        << row.typed;
    if (*row.warning != '\0') {
      ASSERT_EQ(prompter.shown().size(), 1u) << row.typed;
      EXPECT_EQ(prompter.shown()[0].text, row.warning);
      // After a refusal the text stays. After an add it is cleared. A blank entry is checked
      // neither way.
      EXPECT_EQ(form.txtURL->text().toStdString(), row.typed) << "the text stays for the user to correct";
    } else {
      EXPECT_TRUE(prompter.shown().empty()) << row.typed;
      if (added) {
        EXPECT_TRUE(form.txtURL->text().isEmpty()) << row.typed;
      }
    }
  }
}

// Enter in an entry field is its Add, once: the dialog's default button must not add (or refuse) again.
TEST_F(SettingsFormTest, EnterInAnEntryFieldAddsOrWarnsOnce) {
  const struct {
    const char* name;
    // A member pointer to the field under test, so one table covers both the site field and the
    // SAN field.
    QLineEdit* TSettingsForm::*field;
    const char* typed;
    const char* file;
    const char* after;    // the file afterwards
    const char* warning;  // "" when none
  } cases[] = {
      {"site", &TSettingsForm::txtURL, "https://shop.example:8443", "allow_list", "kept.test\r\nshop.example:8443\r\n", ""},
      {"bad site", &TSettingsForm::txtURL, "http://bad host/", "allow_list", "kept.test\r\n",
       "Invalid URL address: `http://bad host/` names no valid host and port"},
      {"name", &TSettingsForm::txtSAN, "printer-02", "san", "kept.test\r\nprinter-02\r\n", ""},
      {"bad name", &TSettingsForm::txtSAN, "bad name", "san", "kept.test\r\n",
       "Invalid URL address: `bad name` is neither an IPv4 address nor a DNS name"},
  };
  for (const auto& row : cases) {
    // kept.test is written into whichever file the row targets, the san file included.
    testing::WriteFile(UserData() / row.file, "kept.test\r\n");
    TScriptedPrompter prompter;
    TSettingsForm form(Config(), options_, prompter);
    QLineEdit* field = form.*row.field;
    // TabSheet1 holds the site field and TabSheet3 the SAN field. The form is shown so that key
    // presses reach the field.
    form.tabSettings->setCurrentWidget(row.field == &TSettingsForm::txtURL ? form.TabSheet1 : form.TabSheet3);
    form.show();
    Type(field, row.typed);
    if (*row.warning != '\0') prompter.Then(TScriptedPrompter::PressEnter);
    // A single Return press; a second add would show in the file, and a second box in the shown()
    // count.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(File(row.file), row.after) << row.name;
    ASSERT_EQ(prompter.shown().size(), *row.warning != '\0' ? 1u : 0u) << row.name;
    if (*row.warning != '\0') {
      EXPECT_EQ(prompter.shown()[0].text, row.warning) << row.name;
    }
  }
}

// The site question writes the allow list while the window is open: the window's edits must keep it.
TEST_F(SettingsFormTest, EditsKeepWhatAnotherWriterAddedMeanwhile) {
  testing::WriteFile(UserData() / "allow_list", "a.test\r\nb.test\r\n");
  const struct {
    const char* name;
    std::function<void(TSettingsForm&)> edit;
    const char* after;
  } cases[] = {
      {"Add",
       [this](TSettingsForm& form) {
         Type(form.txtURL, "c.test");
         Click(form.btnAdd);
       },
       "a.test\r\nb.test\r\nasked.test\r\nc.test\r\n"},
      {"Delete",
       [this](TSettingsForm& form) {
         form.allowedLst->item(0)->setSelected(true);
         Click(form.deleteBtn);
       },
       "b.test\r\nasked.test\r\n"},
  };
  for (const auto& row : cases) {
    testing::WriteFile(UserData() / "allow_list", "a.test\r\nb.test\r\n");
    const auto form = MakeForm();
    AddSiteToList(UserData(), "asked.test", true);  // "Don't ask again" and Allow in a site question
    // The file was changed after the form loaded its list. Add then appends c.test after
    // asked.test, and Delete removes a.test but keeps asked.test, so each edit works from the file
    // rather than from the form's stale copy. Afterwards the list view equals the file.
    row.edit(*form);
    EXPECT_EQ(File("allow_list"), row.after) << row.name;
    EXPECT_EQ(Items(*form->allowedLst), ReadSiteList(UserData() / "allow_list")) << row.name;
  }
  // None of these edits raised a box.
  EXPECT_TRUE(prompter_.shown().empty());
}

TEST_F(SettingsFormTest, ComingBackToTheWindowShowsWhatAnotherWriterAdded) {
  testing::WriteFile(UserData() / "allow_list", "a.test\r\n");
  const auto form = MakeForm();
  AddSiteToList(UserData(), "asked.test", true);
  // A WindowActivate event alone makes the form reload the allow list.
  QEvent activated(QEvent::WindowActivate);
  QApplication::sendEvent(form.get(), &activated);
  EXPECT_EQ(Items(*form->allowedLst), (std::vector<std::string>{"a.test", "asked.test"}));
}

TEST_F(SettingsFormTest, TabOnTheProxyTabFollowsItsRows) {
  const auto form = MakeForm();
  std::vector<QWidget*> order;
  QWidget* at = form->txtProxyHost;
  // Walks the whole focus chain once from the host field, keeping only tab-focusable widgets on
  // the proxy page. They must come in row order, ending with Clear all and Apply.
  do {
    if ((at->focusPolicy() & Qt::TabFocus) != 0 && form->TabSheet2->isAncestorOf(at))
      order.push_back(at);
    at = at->nextInFocusChain();
  } while (at != form->txtProxyHost);
  const std::vector<QWidget*> rows = {form->txtProxyHost,     form->txtProxyPort,      form->cboProxyAuth,
                                      form->txtProxyUsername, form->txtProxyPassword,  form->chkProxyAutoDetection,
                                      form->btnProxyClearAll2, form->btnProxyApply2};
  EXPECT_EQ(order, rows);
}

TEST_F(SettingsFormTest, DeleteAndClearActOnTheListOfTheActiveTabOnly) {
  testing::WriteFile(UserData() / "allow_list", "a.test\r\nb.test\r\nc.test\r\n");
  testing::WriteFile(UserData() / "block_list", "x.test\r\ny.test\r\nz.test\r\n");
  const auto form = MakeForm();

  // Tab 1 is the banned list; the label text follows the tab.
  form->pageControl1->setCurrentIndex(1);
  EXPECT_EQ(form->Label1->text().toStdString(), "Banned Sites");
  form->blockedLst->item(0)->setSelected(true);
  form->blockedLst->item(2)->setSelected(true);
  // A selection in the hidden allow list must not be deleted along with the blocked ones.
  form->allowedLst->item(1)->setSelected(true);  // on the other tab: untouched
  // Deleting x.test and z.test leaves y.test.
  Click(form->deleteBtn);
  EXPECT_EQ(File("block_list"), "y.test\r\n");
  EXPECT_EQ(Items(*form->blockedLst), std::vector<std::string>{"y.test"});
  EXPECT_EQ(File("allow_list"), "a.test\r\nb.test\r\nc.test\r\n");

  form->pageControl1->setCurrentIndex(0);
  EXPECT_EQ(form->Label1->text().toStdString(), "Authorized Sites with permanent access");
  // Clear empties only the active allow list, with no confirmation box.
  Click(form->clearBtn);
  EXPECT_EQ(File("allow_list"), "");
  EXPECT_EQ(form->allowedLst->count(), 0);
  EXPECT_EQ(File("block_list"), "y.test\r\n");
  EXPECT_TRUE(prompter_.shown().empty());
}

struct ProxyCase {
  const char* name;
  std::function<void(TSettingsForm&)> edit;
  std::vector<std::pair<std::string, std::string>> stored;  // key -> value or kAbsent
};

TEST_F(SettingsFormTest, ProxyApplySetsFilledFieldsAndDeletesEmptyOnes) {
  const auto fill = [this](TSettingsForm& f) {
    Type(f.txtProxyHost, "proxy.lan");
    Type(f.txtProxyPort, "31a28");  // digits only
    Type(f.txtProxyUsername, "alice");
    Type(f.txtProxyPassword, "s3cret");
    // Item 3 is BASIC, as the first row's stored value shows.
    f.cboProxyAuth->setCurrentIndex(3);
    f.chkProxyAutoDetection->setChecked(true);
  };
  // Every row starts with ProxyHost "old.lan" and ProxyAuth "Kerberos". "All filled" overwrites
  // both. The second row deletes the host, authentication and auto-detect keys. The third row
  // changes nothing and shows that Apply deletes an authentication value matching no item while
  // keeping the host. Clear all deletes every proxy key.
  const ProxyCase cases[] = {
      {"all filled", fill,
       {{"ProxyHost", "proxy.lan"}, {"ProxyPort", "3128"}, {"ProxyUser", "alice"}, {"ProxyPass", "s3cret"},
        {"ProxyAuth", "BASIC"}, {"ProxyAutoDetect", "true"}}},
      {"host emptied, empty authentication item, auto-detection off",
       [&](TSettingsForm& f) {
         fill(f);
         f.txtProxyHost->clear();
         f.cboProxyAuth->setCurrentIndex(0);
         f.chkProxyAutoDetection->setChecked(false);
       },
       {{"ProxyHost", kAbsent}, {"ProxyPort", "3128"}, {"ProxyAuth", kAbsent}, {"ProxyAutoDetect", kAbsent}}},
      {"stored authentication that is no item", [](TSettingsForm&) {}, {{"ProxyAuth", kAbsent}, {"ProxyHost", "old.lan"}}},
      {"Clear all", fill, {}},
  };
  for (const auto& row : cases) {
    Config().SetString("ProxyHost", "old.lan");
    Config().SetString("ProxyAuth", "Kerberos");
    TScriptedPrompter prompter;
    TSettingsForm form(Config(), options_, prompter);
    row.edit(form);
    // Apply and Clear all each show exactly one "saved" box.
    prompter.Then(TScriptedPrompter::PressEnter);
    const bool clearAll = std::string(row.name) == "Clear all";
    Click(clearAll ? form.btnProxyClearAll2 : form.btnProxyApply2);
    ASSERT_EQ(prompter.shown().size(), 1u) << row.name;
    EXPECT_EQ(prompter.shown()[0].title, ProductName);
    EXPECT_EQ(prompter.shown()[0].text, "Proxy settings were saved!");
    // For Clear all the six proxy keys are expected absent; the edits made before it do not
    // matter.
    auto expected = row.stored;
    if (clearAll) {
      for (const char* key : {"ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass", "ProxyAuth", "ProxyAutoDetect"})
        expected.emplace_back(key, kAbsent);
      EXPECT_TRUE(form.txtProxyHost->text().isEmpty());
      EXPECT_EQ(form.cboProxyAuth->currentIndex(), 0);
    }
    for (const auto& [key, value] : expected) EXPECT_EQ(Stored(key), value) << row.name << ": " << key;
  }
}

TEST_F(SettingsFormTest, VaultFieldsNeverShowTheDefaultPassword) {
  // Installs the default vault with a fixed password, which the form must never put into the
  // password field.
  machine_.Install("Fixture-default-password-0123456");
  {
    const auto form = MakeForm();
    EXPECT_EQ(form->txtPFXFilePath->text().toStdString(), machine_.DefaultVault().string());
    EXPECT_TRUE(form->txtPFXFilePath->isReadOnly());
    EXPECT_TRUE(form->txtPFXPassword->text().isEmpty());
    EXPECT_EQ(form->txtPFXPassword->echoMode(), QLineEdit::Password);
    // Apply with the default vault shown keeps both settings absent: the default vault follows the version.
    prompter_.Then(TScriptedPrompter::PressEnter);
    Click(form->btnPFXApply);
    EXPECT_EQ(Stored("VaultFilePath"), kAbsent);
    EXPECT_EQ(Stored("VaultPassword"), kAbsent);
    EXPECT_EQ(Boxes().back(), (std::pair<std::string, std::string>{ProductName,
                                                                    "Certificate Authority (CA) settings were saved!"}));
  }

  const auto own = machine_.Root() / "own.pfx";
  testing::WriteFile(own, "vault bytes");
  const auto form = MakeForm();
  prompter_.Then([&](QDialog& dialog) {
    // The only dialog this click raises is the file dialog, so the handler treats it as one.
    auto& files = static_cast<QFileDialog&>(dialog);
    EXPECT_EQ(files.nameFilters(), QStringList{"PFX (*.pfx)"});
    // The default vault is no PFX file: the dialog opens in its folder with nothing picked.
    EXPECT_EQ(files.directory().absolutePath().toStdString(), machine_.DefaultVault().parent_path().string());
    EXPECT_FALSE(files.selectedFiles().contains(QString::fromStdString(machine_.DefaultVault().string())));
    files.selectFile(QString::fromStdString(own.string()));
    dialog.accept();  // what the dialog's Open button does
  });
  Click(form->btnPFXOpen);
  EXPECT_EQ(form->txtPFXFilePath->text().toStdString(), own.string());
  Type(form->txtPFXPassword, "own password");
  prompter_.Then(TScriptedPrompter::PressEnter);
  Click(form->btnPFXApply);
  EXPECT_EQ(Stored("VaultFilePath"), own.string());
  EXPECT_EQ(Stored("VaultPassword"), "own password");
  EXPECT_FALSE(form->ServerSettingsChanged) << "vault Apply restarts nothing";

  // Clear all empties the fields; only Apply deletes the settings.
  Click(form->btnPFXClearAll);
  EXPECT_TRUE(form->txtPFXFilePath->text().isEmpty());
  EXPECT_EQ(Stored("VaultFilePath"), own.string());
  prompter_.Then(TScriptedPrompter::PressEnter);
  Click(form->btnPFXApply);
  EXPECT_EQ(Stored("VaultFilePath"), kAbsent);
  EXPECT_EQ(Stored("VaultPassword"), kAbsent);

  // With both settings deleted, a new form shows the default vault path again.
  const auto reopened = MakeForm();
  EXPECT_EQ(reopened->txtPFXFilePath->text().toStdString(), machine_.DefaultVault().string());
}

TEST_F(SettingsFormTest, EditionProductsDisableTheVaultGroup) {
  // Editions ignore this stored path of their own; the field shows the default vault instead.
  Config().SetString("VaultFilePath", (machine_.Root() / "own.pfx").string());
  const std::string product = ProductName;
  // ProductName is a global. It is saved above and restored at the end, which failing EXPECTs do
  // not skip.
  for (const char* edition : {"Lumaroq Print", "Quorvane Desk"}) {
    ProductName = edition;
    const auto form = MakeForm();
    EXPECT_FALSE(form->gbCA->isEnabled()) << edition;
    EXPECT_EQ(form->txtPFXFilePath->text().toStdString(), machine_.DefaultVault().string()) << edition;
  }
  ProductName = "lumaroq print";  // the tests are case-sensitive
  EXPECT_TRUE(MakeForm()->gbCA->isEnabled());
  ProductName = product;
}

// button points at the Apply button to press. server says which changed flag and restart callback
// must fire, and stored lists the expected keys.
struct AdvancedCase {
  const char* name;
  QPushButton* TSettingsForm::*button;
  const char* box;
  bool server;
  std::vector<std::pair<std::string, std::string>> stored;
};

TEST_F(SettingsFormTest, AdvancedApplySavesClosesAndAsksForTheRestart) {
  const AdvancedCase cases[] = {
      {"server", &TSettingsForm::btnServerApply, "Server settings were saved!", true,
       {{"UseSSL", "false"}, {"PrintJobsWatcherMaxThreads", kAbsent}}},
      {"print-jobs watcher", &TSettingsForm::btnPrintJobsThreadsApply, "Print Jobs Watcher settings were saved!", false,
       {{"UseSSL", kAbsent}, {"PrintJobsWatcherMaxThreads", "12"}}},
  };
  for (const auto& row : cases) {
    // Deletes the settings file and drops the cached store, so each row starts with nothing
    // stored.
    std::filesystem::remove(Config().File());
    config_.reset();
    serverRestarts_ = watcherRestarts_ = 0;
    TScriptedPrompter prompter;
    TSettingsForm form(Config(), options_, prompter);
    // The first handler runs while ShowModal is up. It changes both the SSL option and the thread
    // count, then clicks only the row's Apply.
    prompter.Then([&](QDialog&) {
      form.tabSettings->setCurrentIndex(3);
      form.chkUseSSL->setChecked(false);
      form.sePrintJobsWatcherThreads->setValue(12);
      Click(form.*row.button);
    });
    // Answers the "saved" box that Apply raises.
    prompter.Then(TScriptedPrompter::PressEnter);
    form.ShowModal();
    // Apply closed the window, which ended ShowModal.
    EXPECT_FALSE(form.isVisible()) << row.name;
    ASSERT_EQ(prompter.shown().size(), 2u) << row.name;
    EXPECT_EQ(prompter.shown()[1].text, row.box);
    EXPECT_EQ(form.ServerSettingsChanged, row.server) << row.name;
    EXPECT_EQ(form.PrintJobsWatcherSettingsChanged, !row.server) << row.name;
    EXPECT_EQ(serverRestarts_, row.server ? 1 : 0) << row.name;
    EXPECT_EQ(watcherRestarts_, row.server ? 0 : 1) << row.name;
    // Only the clicked section's key is written: the server row stores UseSSL "false" but no
    // thread count, and the watcher row does the reverse.
    for (const auto& [key, value] : row.stored) EXPECT_EQ(Stored(key), value) << row.name << ": " << key;
  }
}

// A checkbox changed and the window then closed stores nothing and calls no restart callback.
TEST_F(SettingsFormTest, ClosingTheWindowRestartsNothing) {
  const auto form = MakeForm();
  prompter_.Then([&](QDialog& dialog) {
    form->chkUseSSL->setChecked(false);
    TScriptedPrompter::CloseWindow(dialog);
  });
  form->ShowModal();
  EXPECT_EQ(serverRestarts_ + watcherRestarts_, 0);
  EXPECT_EQ(Stored("UseSSL"), kAbsent);
}

// True when the certificate matches name as a DNS host, wildcards included, or as an IP address in
// text form; each OpenSSL check returns 1 on a match.
bool CertificateNames(X509* cert, const std::string& name) {
  return X509_check_host(cert, name.c_str(), name.size(), 0, nullptr) == 1 ||
         X509_check_ip_asc(cert, name.c_str(), 0) == 1;
}

TEST_F(SettingsFormTest, SanEditsReachTheFileAndTheNextServerCertificate) {
  const auto form = MakeForm();
  // Spaces are trimmed, so " printer-01 " is stored as "printer-01". Empty or blank text adds
  // nothing and shows no box.
  for (const char* typed : {" printer-01 ", "10.0.0.5", "", "   ", "*.lan.example", "kiosk.example"}) {
    Type(form->txtSAN, typed);
    Click(form->btnAddSAN);
  }
  // Each refusal needs an answered box. A URL, or a name starting with a hyphen, is refused just
  // like a name with a space.
  for (const char* invalid : {"bad name", "http://printer-01", "-dash.example"}) {
    Type(form->txtSAN, invalid);
    prompter_.Then(TScriptedPrompter::PressEnter);
    Click(form->btnAddSAN);
    EXPECT_EQ(Boxes().back().second,
              "Invalid URL address: `" + std::string(invalid) + "` is neither an IPv4 address nor a DNS name");
  }
  EXPECT_EQ(File("san"), "printer-01\r\n10.0.0.5\r\n*.lan.example\r\nkiosk.example\r\n");
  // Row 3 is kiosk.example, the last name added.
  form->lstSAN->item(3)->setSelected(true);
  Click(form->btnDeleteSAN);
  EXPECT_EQ(File("san"), "printer-01\r\n10.0.0.5\r\n*.lan.example\r\n");
  EXPECT_EQ(Items(*form->lstSAN), (std::vector<std::string>{"printer-01", "10.0.0.5", "*.lan.example"}));

  testing::TTempDir fixtures;
  const auto ca = testing::LoadOpensslCA(testing::MakeOpensslCA(fixtures.path(), "ca"));
  const auto server = CreateServerCertificate(*ca, UserData(), {});
  // tray.lan.example matches through the "*.lan.example" wildcard.
  for (const char* name : {"localhost", "127.0.0.1", "printer-01", "10.0.0.5", "tray.lan.example"})
    EXPECT_TRUE(CertificateNames(server->Cert(), name)) << name;
  EXPECT_FALSE(CertificateNames(server->Cert(), "kiosk.example")) << "a deleted name is not in the certificate";

  Click(form->btnClearAllSAN);
  EXPECT_EQ(File("san"), "");
  // After Clear all, a newly made certificate no longer names printer-01.
  EXPECT_FALSE(CertificateNames(CreateServerCertificate(*ca, UserData(), {})->Cert(), "printer-01"));
}

TEST_F(SettingsFormTest, AFileThatCannotBeWrittenIsReportedAndTheWindowStaysOpen) {
  testing::WriteFile(UserData() / "allow_list", "kept.test\r\n");
  const auto form = MakeForm();
  ::chmod((UserData() / "allow_list").c_str(), 0444);
  // The "san" file replaced by a folder, the settings folder by a file.
  std::filesystem::remove(UserData() / "san");
  std::filesystem::create_directory(UserData() / "san");
  std::filesystem::remove_all(ConfigFolder());
  testing::WriteFile(ConfigFolder(), "");

  // All edits run inside the modal loop, each with its error box answered beforehand.
  prompter_.Then([&](QDialog&) {
    Type(form->txtURL, "new.test");
    prompter_.Then(TScriptedPrompter::PressEnter);
    Click(form->btnAdd);
    Type(form->txtSAN, "printer-01");
    prompter_.Then(TScriptedPrompter::PressEnter);
    Click(form->btnAddSAN);
    Type(form->txtProxyHost, "proxy.lan");
    prompter_.Then(TScriptedPrompter::PressEnter);
    Click(form->btnProxyApply2);
    prompter_.Then(TScriptedPrompter::PressEnter);
    Click(form->btnServerApply);
    EXPECT_TRUE(form->isVisible()) << "a failed save must not close the window";
    prompter_.Then(TScriptedPrompter::PressEnter);
    Click(form->btnPrintJobsThreadsApply);
    EXPECT_TRUE(form->isVisible());
    // Closing the window ends ShowModal; until then the window stayed open through every failed
    // save.
    TScriptedPrompter::CloseWindow(*form);
  });
  form->ShowModal();

  const auto boxes = Boxes();
  // Index 0 is the settings window itself, shown through the prompter by ShowModal. Then come one
  // box for the site list, one for the san file and three for the settings saves.
  ASSERT_EQ(boxes.size(), 6u);
  const std::string allow = (UserData() / "allow_list").string();
  EXPECT_EQ(boxes[1], (std::pair<std::string, std::string>{
                          ProductName, "Cannot write to Allow/Block Lists: Cannot write file " + allow +
                                           ": Permission denied"}));
  // The san error has no list prefix, unlike the site list's error.
  EXPECT_EQ(boxes[2].second, "Cannot write file " + (UserData() / "san").string() + ": Is a directory");
  // The proxy, server and watcher saves all fail on the settings file, because its folder is now a
  // plain file.
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(boxes[i], (std::pair<std::string, std::string>{
                            ProductName, "Cannot write file " + (ConfigFolder() / ConfigFileName()).string() +
                                             ": Not a directory"}));
  }
  // After the failed writes, the list views match the disk and the typed site stays in its field
  // for another try.
  EXPECT_EQ(Items(*form->allowedLst), std::vector<std::string>{"kept.test"}) << "the list shows what is on disk";
  EXPECT_EQ(form->lstSAN->count(), 0);
  EXPECT_EQ(form->txtURL->text().toStdString(), "new.test");
  EXPECT_EQ(serverRestarts_ + watcherRestarts_, 0);
}

struct InstallCase {
  const char* name;
  std::vector<std::string> command;
  const char* error;  // "" when the installation succeeds
};

TEST_F(SettingsFormTest, GenerateServerCertificateAsksForTheAdministratorAndReportsTheOutcome) {
  // Exit status 126 counts as refused or dismissed. 127 counts as no agent, with the command's
  // error output appended. Any other non-zero status is a failed installation, and a command that
  // cannot start reports the system error.
  const InstallCase cases[] = {
      {"authorised", {"sh", "-c", "exit 0"}, ""},
      {"dismissed", {"sh", "-c", "exit 126"}, "The administrator authorisation was refused or dismissed"},
      {"no agent",
       {"sh", "-c", "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127"},
       "The administrator authorisation failed: no polkit authentication agent is running, or the user may not act as "
       "administrator: Error executing command as another user: No authentication agent found."},
      {"installation failed", {"sh", "-c", "exit 1"}, "The certificate installation ended with exit status 1"},
      {"pkexec missing", {"/nonexistent/pkexec"}, "Cannot run /nonexistent/pkexec: No such file or directory"},
  };
  for (const auto& row : cases) {
    options_.elevatedInstallCommand = row.command;
    TScriptedPrompter prompter;
    TSettingsForm form(Config(), options_, prompter);
    prompter.Then(TScriptedPrompter::PressEnter);
    Click(form.btnGenServerCert);
    ASSERT_EQ(prompter.shown().size(), 1u) << row.name;
    if (*row.error == '\0') {
      EXPECT_EQ(prompter.shown()[0].title, ProductName);
      EXPECT_EQ(prompter.shown()[0].text,
                "The certificates have been installed. Please restart any open browser window to apply the changes.");
    } else {
      // The error caption is the product name followed by "- Error", with no space before the
      // dash.
      EXPECT_EQ(prompter.shown()[0].title, ProductName + "- Error") << row.name;
      EXPECT_EQ(prompter.shown()[0].text, "Error while trying to install certificates: " + std::string(row.error));
    }
  }
}

TEST_F(SettingsFormTest, AnAdministratorInstallsTheVaultItself) {
  machine_.Install();
  // true gives administrator vault options, and the elevated command cannot run, so success below
  // shows the form installs the vault without it.
  options_.vault = machine_.Options(true);
  options_.elevatedInstallCommand = {"/nonexistent/pkexec"};
  const auto missing = machine_.Root() / "missing.pfx";
  // A stored vault path to a missing file is reported with that path.
  Config().SetString("VaultFilePath", missing.string());
  {
    const auto form = MakeForm();
    prompter_.Then(TScriptedPrompter::PressEnter);
    Click(form->btnGenServerCert);
    EXPECT_EQ(Boxes().back().second, "Error while trying to install certificates: The specified Certificate Authority "
                                     "file path `" + missing.string() + "` does not exist!");
  }
  // With the setting deleted, the form uses the default vault and creates it together with the
  // system anchor.
  Config().Delete("VaultFilePath");
  const auto form = MakeForm();
  prompter_.Then(TScriptedPrompter::PressEnter);
  Click(form->btnGenServerCert);
  // A success box carries the plain product caption; the box's text is printed if it does not.
  EXPECT_EQ(Boxes().back().first, ProductName) << Boxes().back().second;
  EXPECT_TRUE(std::filesystem::exists(machine_.DefaultVault()));
  EXPECT_TRUE(std::filesystem::exists(machine_.SystemAnchor()));
}

// The desktop's opener (xdg-open) and its choice of program (xdg-mime) are programs on PATH; these
// stand-ins record what they were asked and answer as they do: the opener 0 when a program took the file,
// 3 when none would; xdg-mime prints the program set for the type, nothing when there is none.
TEST_F(SettingsFormTest, OpenCurrentServerCertificateHandsItsCopyToTheDesktopOrSaysWhyNot) {
  // The copy in the user data folder is what the opener must receive.
  const auto copy = GetServerCertCopyPath(UserData());
  const std::string noProgram = "No program could open the current server certificate " + copy.string() +
                                ". Choose a program for certificate files, or open the file by hand.";
  const struct {
    const char* name;
    const char* chosen;  // what xdg-mime prints; null: no xdg-mime on PATH
    const char* opener;  // the opener's exit status; null: no opener on PATH
    bool copyExists;
    std::string box;     // "" when none
    bool opens;          // whether the opener is run
  } cases[] = {
      {"opened", "viewer.desktop", "0", true, "", true},
      // Said at once: the opener, which would try fallbacks for seconds, is not run.
      {"no program for the type", "", "0", true, noProgram, false},
      {"the program fails", "viewer.desktop", "3", true, noProgram, true},
      {"no xdg-mime, the opener decides", nullptr, "0", true, "", true},
      {"no opener at all", "viewer.desktop", nullptr, true, noProgram, false},
      {"no copy yet", "viewer.desktop", "0", false,
       "The current server certificate " + copy.string() + " does not exist: it is made when the server starts.", false},
  };
  for (const auto& row : cases) {
    const test::TempDir bin;
    const auto opened = bin.path() / "opened";
    const auto asked = bin.path() / "asked";
    if (row.opener != nullptr) {
      // The opener writes its first argument into "opened" and exits with the row's status, so an
      // existing "opened" file shows that it ran.
      testing::WriteFile(bin.path() / "xdg-open",
                         "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + "\nexit " + row.opener + "\n");
      ::chmod((bin.path() / "xdg-open").c_str(), 0755);
    }
    if (row.chosen != nullptr) {
      // xdg-mime records all of its arguments in "asked" and prints the row's program name.
      testing::WriteFile(bin.path() / "xdg-mime", "#!/bin/sh\nprintf '%s ' \"$@\" > " + asked.string() +
                                                      "\nprintf '%s' '" + row.chosen + "'\n");
      ::chmod((bin.path() / "xdg-mime").c_str(), 0755);
    }
    // The copy is removed and, for rows that need it, rewritten as a single PEM header line.
    std::filesystem::remove(copy);
    if (row.copyExists) testing::WriteFile(copy, "-----BEGIN CERTIFICATE-----\n");
    // PATH holds only this row's bin folder, so any program not written there cannot be found.
    const test::ScopedEnv path("PATH", bin.path().string());
    TScriptedPrompter prompter;
    TSettingsForm form(Config(), options_, prompter);
    if (!row.box.empty()) prompter.Then(TScriptedPrompter::PressEnter);
    form.show();
    // Clicked directly with QTest; the button's tab is already current.
    QTest::mouseClick(form.btnOpenCurServerCert, Qt::LeftButton);
    // The programs run on their own; the box, when one comes, follows their end.
    const auto done = [&] {
      // Waits for the box when one is due; otherwise waits for every QProcess child of the
      // application to be gone.
      return !row.box.empty() ? !prompter.shown().empty() : qApp->findChildren<QProcess*>().isEmpty();
    };
    ASSERT_TRUE(test::RunEventsUntil(done)) << row.name;
    // Then waits for all processes to end in either case, so that none outlives the row's bin
    // folder.
    ASSERT_TRUE(test::RunEventsUntil([] { return qApp->findChildren<QProcess*>().isEmpty(); })) << row.name;
    EXPECT_EQ(std::filesystem::exists(opened), row.opens) << row.name;
    if (row.opens) {
      EXPECT_EQ(testing::ReadFile(opened), copy.string()) << row.name;
    }
    if (row.chosen != nullptr && row.copyExists) {
      // xdg-mime is asked "query default" followed by the type, so its recorded arguments begin
      // with those words.
      EXPECT_EQ(testing::ReadFile(asked).rfind("query default ", 0), 0u) << row.name;
    }
    if (row.box.empty()) {
      EXPECT_TRUE(prompter.shown().empty()) << row.name;
    } else {
      ASSERT_EQ(prompter.shown().size(), 1u) << row.name;
      EXPECT_EQ(prompter.shown()[0].title, ProductName);
      EXPECT_EQ(prompter.shown()[0].text, row.box) << row.name;
    }
  }
}

TEST_F(SettingsFormTest, FollowsTheTextDirectionOfTheInterfaceTexts) {
  IsRightToLeft = true;
  const auto rightToLeft = MakeForm();
  // Resetting the texts after the first form is made shows that the direction is fixed when a form
  // is created and not followed afterwards.
  ResetUITexts();
  EXPECT_EQ(rightToLeft->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(MakeForm()->layoutDirection(), Qt::LeftToRight);
}

}  // namespace
}  // namespace kestrane
