// What the buttons of the settings window do. Every change reaches its file at once; a file that cannot
// be written is reported in a box and the window stays open with what is really on disk.

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/UITexts.h"
#include "server/CertificateFiles.h"
#include "server/SiteLists.h"
#include "shell/ElevatedInstall.h"
#include "shell/FormSupport.h"
#include "shell/Prompter.h"
#include "shell/SettingsEntries.h"
#include "shell/SettingsForm.h"

namespace kestrane {

namespace {

std::string Text(const QLineEdit& edit) { return edit.text().toStdString(); }

std::vector<std::string> Lines(const QListWidget& list, bool keepSelected = true) {
  std::vector<std::string> lines;
  for (int row = 0; row < list.count(); ++row) {
    const QListWidgetItem* item = list.item(row);
    if (keepSelected || !item->isSelected()) lines.push_back(item->text().toStdString());
  }
  return lines;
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

bool TSettingsForm::ReplaceLines(QListWidget& list, const std::filesystem::path& file, std::vector<std::string> lines,
                                 const std::string& failureText) {
  try {
    WriteSiteList(file, lines);
  } catch (const std::exception& error) {
    ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, failureText + error.what());
    return false;
  }
  list.clear();
  for (const auto& line : lines) list.addItem(Q(line));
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
  QListWidget& list = ActiveSiteList();
  auto lines = Lines(list);
  lines.push_back(entry);
  if (ReplaceLines(list, ActiveSitePath(), std::move(lines), msgAllowBlockListError + " ")) txtURL->clear();
}

void TSettingsForm::deleteBtnClick() {
  QListWidget& list = ActiveSiteList();
  ReplaceLines(list, ActiveSitePath(), Lines(list, false), msgAllowBlockListError + " ");
}

void TSettingsForm::clearBtnClick() { ReplaceLines(ActiveSiteList(), ActiveSitePath(), {}, msgAllowBlockListError + " "); }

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
  QFileDialog dialog(this, QString(), txtPFXFilePath->text(), QStringLiteral("PFX (*.pfx)"));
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
  auto lines = Lines(*lstSAN);
  lines.push_back(entry);
  if (ReplaceLines(*lstSAN, SanPath, std::move(lines), "")) txtSAN->clear();
}

void TSettingsForm::btnDeleteSANClick() { ReplaceLines(*lstSAN, SanPath, Lines(*lstSAN, false), ""); }

void TSettingsForm::btnClearAllSANClick() { ReplaceLines(*lstSAN, SanPath, {}, ""); }

// Certificates

void TSettingsForm::btnOpenCurServerCertClick() {
  const auto path = GetServerCertCopyPath(options_.userDataFolder);
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())))) {
    ShowMessageBox(prompter_, QMessageBox::Warning, ProductName, "Cannot open " + path.string());
  }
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
