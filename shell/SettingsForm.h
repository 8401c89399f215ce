#pragma once
// The settings window: the site allow and block lists, the proxy, the certificate authority's vault
// and the extra names of the server certificate, and the server and print-jobs watcher options.
// Lists, proxy and vault settings are saved at once; the two options of the last tab close the window
// and leave it to the tray form to restart the server or the print-jobs watcher.

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/certificates/CertificateVault.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace kestrane {

class IPrompter;
class TConfigStore;

struct TSettingsFormOptions {
  // Per-user data folder: the site lists, the "san" file and the copy of the server certificate.
  std::filesystem::path userDataFolder;
  // The vault as the tray form opens it; "VaultFilePath" is taken from the settings, and the
  // administrator check decides how "Generate Server Certificate..." installs.
  TVaultOptions vault;
  // Run when a user who is not an administrator installs the certificates.
  std::vector<std::string> elevatedInstallCommand;
  // The tray form's reactions, run by ShowModal after the window closed; may be empty.
  std::function<void()> onServerSettingsChanged;
  std::function<void()> onPrintJobsWatcherSettingsChanged;
};

class TSettingsForm final : public QDialog {
 public:
  // `config` is the settings store; `prompter` shows this window, its message boxes and its file dialog.
  TSettingsForm(TConfigStore& config, TSettingsFormOptions options, IPrompter& prompter, QWidget* parent = nullptr);

  // Shows the window modally, then runs the reactions of the options that were applied.
  void ShowModal();

  bool ServerSettingsChanged = false;
  bool PrintJobsWatcherSettingsChanged = false;

  std::filesystem::path AllowListPath, BlockListPath, SanPath;

  QTabWidget* tabSettings = nullptr;
  // Sites
  QWidget* TabSheet1 = nullptr;
  QLabel* Label1 = nullptr;
  QTabWidget* pageControl1 = nullptr;
  QWidget* allowedTab = nullptr;
  QWidget* blockedTab = nullptr;
  QListWidget* allowedLst = nullptr;
  QListWidget* blockedLst = nullptr;
  QLineEdit* txtURL = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* deleteBtn = nullptr;
  QPushButton* clearBtn = nullptr;
  // Proxy
  QWidget* TabSheet2 = nullptr;
  QLineEdit* txtProxyHost = nullptr;
  QLineEdit* txtProxyPort = nullptr;
  QLineEdit* txtProxyUsername = nullptr;
  QLineEdit* txtProxyPassword = nullptr;
  QComboBox* cboProxyAuth = nullptr;
  QCheckBox* chkProxyAutoDetection = nullptr;
  QPushButton* btnProxyClearAll2 = nullptr;
  QPushButton* btnProxyApply2 = nullptr;
  // Security certificate
  QWidget* TabSheet3 = nullptr;
  QGroupBox* gbCA = nullptr;
  QLineEdit* txtPFXFilePath = nullptr;
  QPushButton* btnPFXOpen = nullptr;
  QLineEdit* txtPFXPassword = nullptr;
  QPushButton* btnPFXClearAll = nullptr;
  QPushButton* btnPFXApply = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QListWidget* lstSAN = nullptr;
  QLineEdit* txtSAN = nullptr;
  QPushButton* btnDeleteSAN = nullptr;
  QPushButton* btnClearAllSAN = nullptr;
  QPushButton* btnAddSAN = nullptr;
  QPushButton* btnOpenCurServerCert = nullptr;
  QPushButton* btnGenServerCert = nullptr;
  // Advanced options
  QWidget* TabAdvancedOptions = nullptr;
  QGroupBox* gbServer = nullptr;
  QCheckBox* chkUseSSL = nullptr;
  QPushButton* btnServerApply = nullptr;
  QGroupBox* gbPrintJobsWatcher = nullptr;
  QSpinBox* sePrintJobsWatcherThreads = nullptr;
  QPushButton* btnPrintJobsThreadsApply = nullptr;

  void UpdateSitesLabel();

 protected:
  bool event(QEvent* event) override;

 private:
  // The tabs with their components and interface texts.
  QWidget* BuildSitesTab();
  QWidget* BuildProxyTab();
  QWidget* BuildCertificateTab();
  QWidget* BuildAdvancedTab();
  // Fills the components from the files and the settings.
  void FormCreate();

  void btnAddClick();
  void deleteBtnClick();
  void clearBtnClick();
  void btnProxyApply2Click();
  void btnProxyClearAll2Click();
  void btnPFXOpenClick();
  void btnPFXApplyClick();
  void btnPFXClearAllClick();
  void btnAddSANClick();
  void btnDeleteSANClick();
  void btnClearAllSANClick();
  void btnOpenCurServerCertClick();
  void btnGenServerCertClick();
  void btnServerApplyClick();
  void btnPrintJobsThreadsApplyClick();

  // The list box and file of the active inner tab.
  QListWidget& ActiveSiteList();
  const std::filesystem::path& ActiveSitePath();
  using TLineReader = std::function<std::vector<std::string>(const std::filesystem::path& file)>;
  // Reads the file as it is now, changes its lines, writes them back and shows them; a failure is
  // reported in an error box starting with `failureText` and leaves list and file as they were.
  bool EditLines(QListWidget& list, const std::filesystem::path& file, const TLineReader& read,
                 const std::function<void(std::vector<std::string>&)>& change, const std::string& failureText);
  TLineReader SanLines() const;
  // Shows what the site list files hold now, when another writer changed them.
  void RefreshSiteLists();
  // Runs a settings change; a failure is reported in an error box and the window stays open.
  bool SaveSettings(const std::function<void()>& change);
  void Inform(const std::string& text);

  TConfigStore& config_;
  TSettingsFormOptions options_;
  IPrompter& prompter_;
};

}  // namespace kestrane
