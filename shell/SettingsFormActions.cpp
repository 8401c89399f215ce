// What the buttons of the settings window do. Every change reaches its file at once; a file that cannot
// be written is reported in a box and the window stays open with what is really on disk.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <filesystem>

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/TextUtils.h"
#include "core/UITexts.h"
#include "server/certificates/CertificateFiles.h"
#include "server/sites/SiteLists.h"
#include "shell/ElevatedInstall.h"
#include "shell/FormSupport.h"
#include "shell/Prompter.h"
#include "shell/SettingsEntries.h"
#include "shell/SettingsForm.h"

namespace kestrane {

namespace {

std::string Text(const QLineEdit& edit) { return edit.text().toStdString(); }

// Removes one line for each selected entry of the list, so entries the window does not show stay.
void RemoveSelected(const QListWidget& list, std::vector<std::string>& lines) {
  for (const QListWidgetItem* item : list.selectedItems()) {
    const auto found = std::find(lines.begin(), lines.end(), item->text().toStdString());
    if (found != lines.end()) lines.erase(found);
  }
}

std::vector<std::string> ReadSiteFile(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? ReadSiteList(file) : std::vector<std::string>{};
}

// A non-empty text sets the key, an empty one deletes it.
void SetOrDelete(TConfigStore& config, std::string_view key, const std::string& value) {
  if (value.empty()) {
    config.Delete(key);
  } else {
    config.SetString(key, value);
  }
}

}  // namespace

void TSettingsForm::ShowModal() {
  prompter_.Exec(*this);
  if (ServerSettingsChanged && options_.onServerSettingsChanged) options_.onServerSettingsChanged();
  if (PrintJobsWatcherSettingsChanged && options_.onPrintJobsWatcherSettingsChanged)
    options_.onPrintJobsWatcherSettingsChanged();
}

QListWidget& TSettingsForm::ActiveSiteList() {
  return pageControl1->currentWidget() == allowedTab ? *allowedLst : *blockedLst;
}

const std::filesystem::path& TSettingsForm::ActiveSitePath() {
  return pageControl1->currentWidget() == allowedTab ? AllowListPath : BlockListPath;
}

bool TSettingsForm::EditLines(QListWidget& list, const std::filesystem::path& file, const TLineReader& read,
                             const std::function<void(std::vector<std::string>&)>& change,
                             const std::string& failureText) {
  std::vector<std::string> lines;
  try {
    // The file, not what the window shows: the site question or a page's request may have written it
    // since, and writing the shown copy back would lose what they added.
    lines = read(file);
    change(lines);
    WriteSiteList(file, lines);
  } catch (const std::exception& error) {
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, failureText + error.what());
    return false;
  }
  ShowLines(list, lines);
  return true;
}

bool TSettingsForm::SaveSettings(const std::function<void()>& change) {
  try {
    change();
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    // The store's own error names its temporary file; the user knows the settings file.
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName,
                   "Cannot write file " + config_.File().string() + ": " + error.code().message());
    return false;
  } catch (const std::exception& error) {
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, error.what());
    return false;
  }
}

void TSettingsForm::Inform(const std::string& text) {
  ShowMessageBox(prompter_, QMessageBox::Information, ProductName, text);
}

// Sites

void TSettingsForm::btnAddClick() {
  std::string entry;
  try {
    entry = SiteListEntry(Text(*txtURL));
  } catch (const EInvalidEntry& error) {
    ShowMessageBox(prompter_, QMessageBox::Warning, ProductName, msgInvalidURL + " " + error.what());
    return;
  }
  if (entry.empty()) return;
  const auto append = [&entry](std::vector<std::string>& lines) { lines.push_back(entry); };
  if (EditLines(ActiveSiteList(), ActiveSitePath(), ReadSiteFile, append, msgAllowBlockListError + " ")) txtURL->clear();
}

void TSettingsForm::deleteBtnClick() {
  QListWidget& list = ActiveSiteList();
  EditLines(list, ActiveSitePath(), ReadSiteFile, [&list](auto& lines) { RemoveSelected(list, lines); },
            msgAllowBlockListError + " ");
}

void TSettingsForm::clearBtnClick() {
  EditLines(ActiveSiteList(), ActiveSitePath(), ReadSiteFile, [](auto& lines) { lines.clear(); },
            msgAllowBlockListError + " ");
}

bool TSettingsForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) RefreshSiteLists();
  return QDialog::event(event);
}

void TSettingsForm::RefreshSiteLists() {
  // Another writer's additions show up when the user comes back to the window; a list that cannot be
  // read keeps what it showed, the next edit reports it.
  for (auto [list, file] : {std::pair{allowedLst, &AllowListPath}, std::pair{blockedLst, &BlockListPath}}) {
    try {
      const auto lines = ReadSiteFile(*file);
      if (lines != ShownLines(*list)) ShowLines(*list, lines);
    } catch (const std::exception&) {
    }
  }
}

// Proxy: the HTTP client reads these keys for every request, so nothing needs a restart.

void TSettingsForm::btnProxyApply2Click() {
  const bool saved = SaveSettings([this] {
    SetOrDelete(config_, "ProxyHost", Text(*txtProxyHost));
    SetOrDelete(config_, "ProxyPort", Text(*txtProxyPort));
    SetOrDelete(config_, "ProxyUser", Text(*txtProxyUsername));
    SetOrDelete(config_, "ProxyPass", Text(*txtProxyPassword));
    SetOrDelete(config_, "ProxyAuth", cboProxyAuth->currentIndex() > 0 ? cboProxyAuth->currentText().toStdString() : "");
    SetOrDelete(config_, "ProxyAutoDetect", chkProxyAutoDetection->isChecked() ? "true" : "");
  });
  if (saved) Inform(msgProxySettingsSaved);
}

void TSettingsForm::btnProxyClearAll2Click() {
  txtProxyHost->clear();
  txtProxyPort->clear();
  txtProxyUsername->clear();
  txtProxyPassword->clear();
  cboProxyAuth->setCurrentIndex(0);
  chkProxyAutoDetection->setChecked(false);
  btnProxyApply2Click();
}

// Vault: opened with these settings at the next server start.

void TSettingsForm::btnPFXOpenClick() {
  // The dialog starts in the current vault's folder, on the vault itself only when the filter shows it.
  const std::filesystem::path current = Text(*txtPFXFilePath);
  const bool shownByFilter = LowerAscii(current.extension().string()) == ".pfx";
  const std::filesystem::path start = shownByFilter ? current : current.parent_path();
  QFileDialog dialog(this, QString(), QString::fromStdString(start.string()), QStringLiteral("PFX (*.pfx)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (prompter_.Exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString picked = dialog.selectedFiles().front();
  if (std::filesystem::is_regular_file(picked.toStdString())) txtPFXFilePath->setText(picked);
}

void TSettingsForm::btnPFXApplyClick() {
  std::string path = Text(*txtPFXFilePath);
  // The window shows the default vault's path when no other is set. Storing it would pin the vault to
  // this version's folder, and the next version would look for it there instead of in its own.
  TVaultOptions defaults = options_.vault;
  defaults.vaultFilePath.clear();
  if (path == GetVaultPath(defaults).string()) path.clear();
  const bool saved = SaveSettings([&] {
    SetOrDelete(config_, "VaultFilePath", path);
    SetOrDelete(config_, "VaultPassword", Text(*txtPFXPassword));
  });
  if (saved) Inform(msgCASettingsSaved);
}

void TSettingsForm::btnPFXClearAllClick() {
  txtPFXFilePath->clear();
  txtPFXPassword->clear();
}

// Extra names of the server certificate: used by the next server certificate, at the next server start.

void TSettingsForm::btnAddSANClick() {
  std::string entry;
  try {
    entry = SanEntry(Text(*txtSAN));
  } catch (const EInvalidEntry& error) {
    ShowMessageBox(prompter_, QMessageBox::Warning, ProductName, msgInvalidURL + " " + error.what());
    return;
  }
  if (entry.empty()) return;
  const auto append = [&entry](std::vector<std::string>& lines) { lines.push_back(entry); };
  if (EditLines(*lstSAN, SanPath, SanLines(), append, "")) txtSAN->clear();
}

void TSettingsForm::btnDeleteSANClick() {
  EditLines(*lstSAN, SanPath, SanLines(), [this](auto& lines) { RemoveSelected(*lstSAN, lines); }, "");
}

void TSettingsForm::btnClearAllSANClick() { EditLines(*lstSAN, SanPath, SanLines(), [](auto& lines) { lines.clear(); }, ""); }

// This window is the only writer of the "san" file: what it shows is what the file holds.
TSettingsForm::TLineReader TSettingsForm::SanLines() const {
  return [list = lstSAN](const std::filesystem::path&) { return ShownLines(*list); };
}

// Certificates

void TSettingsForm::btnOpenCurServerCertClick() {
  const auto path = GetServerCertCopyPath(options_.userDataFolder);
  if (!std::filesystem::exists(path)) {
    ShowMessageBox(prompter_, QMessageBox::Warning, ProductName,
                   "The current server certificate " + path.string() + " does not exist: it is made when the server starts.");
    return;
  }
  // The desktop's opener says by its exit status whether a program took the file. It may wait for that
  // program, so it belongs to the application and outlives this window. Without a program set for the
  // file's type it would try one fallback after another for seconds before saying so: the desktop's
  // choice is asked first, and without one the user hears at once.
  const QPointer<TSettingsForm> window(this);
  const auto failed = [window, path] {
    if (window)
      ShowMessageBox(window->prompter_, QMessageBox::Warning, ProductName,
                     "No program could open the current server certificate " + path.string() +
                         ". Choose a program for certificate files, or open the file by hand.");
  };
  const auto open = [failed, path] {
    auto* opener = new QProcess(qApp);
    connect(opener, &QProcess::finished, qApp, [opener, failed](int code, QProcess::ExitStatus status) {
      opener->deleteLater();
      if (code != 0 || status != QProcess::NormalExit) failed();
    });
    connect(opener, &QProcess::errorOccurred, qApp, [opener, failed](QProcess::ProcessError error) {
      if (error != QProcess::FailedToStart) return;
      opener->deleteLater();
      failed();
    });
    opener->start(QStringLiteral("xdg-open"), {QString::fromStdString(path.string())});
  };
  auto* query = new QProcess(qApp);
  connect(query, &QProcess::finished, qApp, [query, open, failed](int code, QProcess::ExitStatus status) {
    query->deleteLater();
    const bool chosen = code == 0 && status == QProcess::NormalExit && !query->readAllStandardOutput().trimmed().isEmpty();
    if (chosen) return open();
    failed();
  });
  // A desktop without xdg-mime is left to the opener alone.
  connect(query, &QProcess::errorOccurred, qApp, [query, open](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    query->deleteLater();
    open();
  });
  const QString type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path.string())).name();
  query->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
}

void TSettingsForm::btnGenServerCertClick() {
  try {
    if (options_.vault.isUserAdmin && options_.vault.isUserAdmin()) {
      TVaultOptions vault = options_.vault;
      vault.vaultFilePath = config_.GetString("VaultFilePath", "");
      vault.vaultPassword = config_.GetString("VaultPassword", "");
      InstallCertificates(vault);
    } else {
      RunElevatedInstall(options_.elevatedInstallCommand);
    }
  } catch (const std::exception& error) {
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName + "- Error", msgWSSInstalledCertsError + " " + error.what());
    return;
  }
  Inform(msgWSSInstalledCertsOK);
}

// Advanced options: they close the window, the tray form then restarts what they change.

void TSettingsForm::btnServerApplyClick() {
  if (!SaveSettings([this] { config_.SetString("UseSSL", chkUseSSL->isChecked() ? "true" : "false"); })) return;
  Inform(msgServerSettingsSaved);
  ServerSettingsChanged = true;
  accept();
}

void TSettingsForm::btnPrintJobsThreadsApplyClick() {
  const std::string threads = std::to_string(sePrintJobsWatcherThreads->value());
  if (!SaveSettings([&] { config_.SetString("PrintJobsWatcherMaxThreads", threads); })) return;
  Inform(msgPJWSettingsSaved);
  PrintJobsWatcherSettingsChanged = true;
  accept();
}

}  // namespace kestrane
