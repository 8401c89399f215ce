#include "shell/TrayForm.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <future>
#include <string_view>
#include <utility>

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/DataFolders.h"
#include "core/EventLog.h"
#include "core/HostInfo.h"
#include "core/Json.h"
#include "core/ProgramInfo.h"
#include "core/TextUtils.h"
#include "core/UITexts.h"
#include "platform/camera/VideoInputs.h"
#include "platform/trust/AgentGroup.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "printing/watchers/PrintersWatcher.h"
#include "server/connection/PortTaken.h"
#include "server/certificates/CertificatePem.h"
#include "server/certificates/Certificates.h"
#include "server/certificates/OpenSslError.h"
#include "server/connection/ListeningThread.h"
#include "server/scanning/ScannersWatcher.h"
#include "server/sites/SiteAddress.h"
#include "server/sites/SiteLists.h"
#include "server/dispatcher/SubscriberManager.h"
#include "shell/CameraForm.h"
#include "shell/ConsolePrompter.h"
#include "shell/ElevatedInstall.h"
#include "shell/FormSupport.h"
#include "shell/Prompter.h"
#include "shell/QuitJobs.h"
#include "shell/ScanProgress.h"
#include "shell/QtGuiBridge.h"
#include "shell/SettingsForm.h"
#include "shell/SiteQuestions.h"
#include "shell/StartUp.h"
#include "shell/ViewLogsForm.h"

namespace kestrane {

namespace {

// The settings keep Booleans as text; anything but true or false is a broken setting.
bool BoolSetting(const std::string& text) {
  const std::string lower = LowerAscii(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  throw Exception("'" + text + "' is not a valid boolean value");
}

int IntegerSetting(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw Exception("'" + text + "' is not a valid integer value");
  return value;
}

// How long quitting waits at most for the pages' close frames and the spooler's cancellations.
constexpr auto kQuitBound = std::chrono::milliseconds(300);
// How long the end of the program waits at most for the threads the pages' workers left behind.
constexpr auto kLeftThreadsBound = std::chrono::milliseconds(500);
constexpr const char* kSpoolerUnreachable = "Unable to connect to the print spooler";
// How the server begins its report of a page refused for its local account.
constexpr std::string_view kOtherUserPageRefused = "A page of another local user";
constexpr std::string_view kUnknownUserPageRefused = "A page whose local user is unknown";

QMessageBox::Icon BoxIcon(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

struct TButtonPair {
  TMsgDlgButton button;
  QMessageBox::StandardButton standard;
  TModalResult result;
};
constexpr TButtonPair kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

}  // namespace

std::unique_ptr<TPrintJobsWatcher> DefaultPrintJobsWatcher(TEventLog* log, int workers) {
  return std::make_unique<TPrintJobsWatcher>(log, workers);
}

std::unique_ptr<TPrintersWatcher> DefaultPrintersWatcher(TEventLog* log) { return std::make_unique<TPrintersWatcher>(log); }

TMainForm::TRequestModal::TRequestModal(TMainForm& form) : form_(form) {
  if (form_.requestModals_++ == 0)
    for (QAction* item : {form_.About, form_.sitesMgrMenuItm, form_.viewLogsMenu}) item->setEnabled(false);
}

TMainForm::TRequestModal::~TRequestModal() {
  if (--form_.requestModals_ == 0)
    for (QAction* item : {form_.About, form_.sitesMgrMenuItm, form_.viewLogsMenu}) item->setEnabled(true);
}

TMainForm::TMainForm(TMainFormOptions options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      options_(std::move(options)),
      prompter_(*options_.prompter),
      bridge_(std::make_shared<TQtGuiBridge>()),
      printDialog_(prompter_, this),
      siteQuestions_(prompter_, *bridge_) {
  if (!options_.handlers) {
    TPrinterTargetOptions targets;
    targets.printDialog = this;
    TDeviceSessionOptions sessions;
    sessions.gui = bridge_.get();
    TMiscSources misc;
    misc.videoInputNames = [] { return GetVideoInputDevices(); };
    misc.scannerNames = [](TScannersWatcher& watcher) { return watcher.GetScannerNames(); };
    misc.scannersInfo = [](TScannersWatcher& watcher, const std::string& name) { return watcher.GetScannersInfo(name); };
    TScanJobSeams scans;
    scans.cameraWindow = CameraWindowFactory();
    scans.progress = ScanProgressFactory();
    options_.handlers = std::make_shared<const THandlerFactories>(DefaultHandlerFactories(targets, sessions, scans, misc));
  }
  // The spooler's watchers read one subscription between them: side by side they ask what one asks.
  auto changes = std::make_shared<TSharedChangeEvents>();
  if (!options_.createPrintJobsWatcher)
    options_.createPrintJobsWatcher = [changes](TEventLog* log, int workers) {
      return std::make_unique<TPrintJobsWatcher>(log, workers, TPrintJobsWatcherSources::Spooler(changes));
    };
  if (!options_.createPrintersWatcher)
    options_.createPrintersWatcher = [changes](TEventLog* log) {
      return std::make_unique<TPrintersWatcher>(log, TPrintersWatcherSources::Spooler(changes));
    };
  if (!options_.createScannersWatcher) options_.createScannersWatcher = [] { return std::make_unique<TScannersWatcher>(); };
  if (!options_.exitProcess) options_.exitProcess = [](int code) { ::_exit(code); };
  BuildComponents();
  FormCreate();
}

TMainForm::~TMainForm() {
  // Connections waiting for the GUI thread get their answer (stopped) before the server joins them.
  bridge_->Stop();
  StopServices();
  // A page's worker left to the keeper may still be inside a library call (a spooler exchange takes up
  // to 30 s): the program does not wait past the bound for it, and ends with the code it had.
  if (!bridge_->Keeper().WaitAll(kLeftThreadsBound)) options_.exitProcess(exitCode_);
}

void TMainForm::BuildComponents() {
  setFixedSize(500, 300);
  setStyleSheet("background-color: white;");
  Image1 = new QLabel(this);
  Image1->setGeometry(0, 0, 500, 300);
  lblAbout = new QLabel(this);
  lblAbout->setGeometry(255, 88, 233, 104);
  lblAbout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblAbout->setWordWrap(true);
  lblAbout->setStyleSheet("background: transparent;");
  // Clicks on the picture and the text close the box like a click on the form.
  Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
  lblAbout->setAttribute(Qt::WA_TransparentForMouseEvents);

  PopupMenu1 = new QMenu(this);
  VersionMenu = PopupMenu1->addAction(QString());
  VersionMenu->setEnabled(false);
  srvStatusMenu = PopupMenu1->addAction(QStringLiteral("Waiting port to be ready..."));
  srvStatusMenu->setEnabled(false);
  srvStatusMenu->setCheckable(true);
  PopupMenu1->addSeparator();
  About = PopupMenu1->addAction(QString(), this, [this] { AboutClick(); });
  sitesMgrMenuItm = PopupMenu1->addAction(QString(), this, [this] { sitesMgrMenuItmClick(); });
  viewLogsMenu = PopupMenu1->addAction(QString(), this, [this] { viewLogsMenuClick(); });
  PopupMenu1->addSeparator();
  ExitItem = PopupMenu1->addAction(QString(), this, [this] { ExitItemClick(); });

  TrayIcon1 = new QSystemTrayIcon(this);
  TrayIcon1->setContextMenu(PopupMenu1);
}

bool StartsServer(const TCommandLine& line) {
  return !line.version && !line.reinstallCertificates && line.settings.empty();
}

void TMainForm::FormCreate() {
  try {
    const TCommandLine& line = options_.commandLine;
    // A new RSA key is most of a start's own work and needs nothing else: it is made meanwhile.
    if (options_.serverKey.valid()) {
      serverKey_ = std::move(options_.serverKey);
    } else if (StartsServer(line)) {
      serverKey_ = std::async(std::launch::async, CreateServerKey);
    }
    userDataFolder_ = GetUserDataFolder();
    // Created inactive: the store file is only touched by the first entry.
    logger = std::make_unique<TEventLog>(userDataFolder_ / "events.jsonl", EventSourceName());
    TConfigManager::Init(logger.get());
    LoadUITexts(GetLanguage());
    setLayoutDirection(TextDirection());
    PopupMenu1->setLayoutDirection(TextDirection());

    Image1->setPixmap(ProgramPicture("ABOUT_BACK"));
    ImageList1 = {ProgramIcon("TRAYICON_ONLINE"),
                  ProgramIcon("TRAYICON_DOWNLOAD"),
                  ProgramIcon("TRAYICON_OFFLINE")};
    TrayIcon1->setIcon(ImageList1[2]);
    setWindowIcon(ProgramIcon("LMRQ_ICO"));

    About->setText(Q(sysMenuAbout + " " + ProductName));
    setWindowTitle(Q(ProductName));
    setToolTip(Q(ProductName));
    TrayIcon1->setToolTip(Q(ProductName + " " + GetShortVersion()));
    lblAbout->setText(Q(AboutText(QDate::currentDate().year())));

    if (line.version) {
      ShowMessageBox(prompter_, QMessageBox::Information, ProductName, GetFileVersion());
      End(0);
      return;
    }
    if (line.reinstallCertificates) {
      InstallCertificates(VaultOptions());
      End(0);
      return;
    }
    // The store opens itself at its first entry, so --debug has nothing left to open early.
    if (!VaultFileExists(VaultOptions())) InstallCertificates(VaultOptions());
    const std::vector<std::string> report = ApplyCommandLineSettings();
    if (report.empty()) {
      ReadPort();
      UpdateMenu();
      StartServer();
      return;
    }
    if (line.verbose) {
      std::string text = "Configurations updated: \r\n\r\n";
      for (const std::string& entry : report) text += entry + "\r\n";
      ShowMessageBox(prompter_, QMessageBox::Information, ProductName, text);
    }
    End(0);
  } catch (const std::exception& error) {
    Fail(error);
  }
}

std::string TMainForm::AboutText(int currentYear) {
  // Vexaline builds name the years since the product began; a range of one year is that year.
  constexpr int kFirstYear = 2026;
  const bool range = CompanyName.rfind("Vexaline", 0) == 0 && currentYear > kFirstYear;
  const std::string years = range ? fmt::format("{}\u2013{}", kFirstYear, currentYear) : std::to_string(currentYear);
  return fmt::format("{}\n{}: {}\n\u00a9 {} {}\n{}", ProductName, sysMenuVersion, GetFileVersion(), years, CompanyName,
                     Website);
}

TVaultOptions TMainForm::VaultOptions() {
  TVaultOptions vault;
  vault.machineFolder = GetMachineDataFolder();
  vault.shortVersion = GetShortVersion();
  vault.userDataFolder = userDataFolder_;
  vault.vaultFilePath = TConfigManager::GetString("VaultFilePath", "");
  vault.vaultPassword = TConfigManager::GetString("VaultPassword", "");
  vault.editionProduct = IsLumaroqProduct() || IsQuorvaneProduct();
  vault.isUserAdmin = [] { return IsUserAdmin(); };
  vault.warn = [this](const std::string& text) {
    if (logger) logger->Warning(text);
    Tell(text);
  };
  vault.trust = TTrustPaths::FromEnvironment();
  vault.invokingUser = InvokingUserName();
  vault.nssNickname = ProductName + " CA";
  vault.installCommand = fmt::format("sudo {} --reinstall-certificates", ElevatedInstallCommand().at(1));
  return vault;
}

void TMainForm::End(int code) {
  ended_ = true;
  exitCode_ = code;
  QCoreApplication::exit(code);
}

void TMainForm::Fail(const std::exception& error) {
  ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, error.what());
  End(kExitStartFailed);
}

std::vector<std::string> TMainForm::ApplyCommandLineSettings() {
  std::vector<std::string> report;
  for (const auto& [key, value] : options_.commandLine.settings) {
    if (!TConfigManager::ApplyOption(key, value)) continue;
    if (LowerAscii(value) == "delete") {
      report.push_back(key + "<deleted>");
    } else {
      report.push_back(key + "=" + (IsSecretConfigKey(key) ? std::string() : value));
    }
  }
  return report;
}

void TMainForm::ReadPort() {
  try {
    const std::int32_t port = TConfigManager::GetInteger("Port", Port == 0 ? kestrane::Port : Port);
    Port = static_cast<std::uint16_t>(port & 0xFFFF);
  } catch (const std::exception& error) {
    logger->Error(std::string("Error trying to change server port: ") + error.what());
  }
  if (Port == 0) Port = static_cast<std::uint16_t>(kestrane::Port & 0xFFFF);
}

void TMainForm::UpdateMenu() {
  VersionMenu->setText(Q(sysMenuVersion + ": " + GetFileVersion()));
  ExitItem->setText(Q(sysMenuQuit));
  viewLogsMenu->setText(Q(sysMenuLogs));
  sitesMgrMenuItm->setText(Q(sysMenuSettings));
  viewLogsMenu->setVisible(true);
  TrayIcon1->show();
}

int TMainForm::PrintJobsWatcherWorkers() {
  const std::string text = TConfigManager::GetString("PrintJobsWatcherMaxThreads", "");
  if (text.empty()) return static_cast<int>(UsableProcessorCount());
  return IntegerSetting(text);
}

std::shared_ptr<TPrintJobsWatcher> TMainForm::NewPrintJobsWatcher() {
  return ReleasedOnGuiThread(options_.createPrintJobsWatcher(logger.get(), PrintJobsWatcherWorkers()));
}

void TMainForm::StartServer() {
  try {
    StopServices();
    auto printJobs = NewPrintJobsWatcher();
    auto printers = ReleasedOnGuiThread(options_.createPrintersWatcher(logger.get()));
    if (printers) {
      // Never waits: the watcher's thread only hands the news to the GUI thread.
      printers->OnSpoolerReachable = [this](bool reachable) {
        bridge_->Post([this, reachable] { SpoolerReachable(reachable); });
      };
    }

    const TVaultOptions vaultOptions = VaultOptions();
    TOpenedVault vault = OpenVault(vaultOptions);
    CAStorage = std::move(vault.storage);
    TServerOptions server;
    server.Port = Port;
    server.UseSSL = BoolSetting(TConfigManager::GetString("UseSSL", "True"));
    // The server certificate is made on the listener's thread once the port is open: its new key may
    // still be on its way, and a page that connects meanwhile waits for its handshake instead of
    // finding no port. The authority's handles are shared, since the listener may outlive this vault.
    const TCertificate& authority = CAStorage->First();
    if (X509_up_ref(authority.Cert()) != 1 || (authority.Key() != nullptr && EVP_PKEY_up_ref(authority.Key()) != 1))
      throw ECertificateError("The certificate authority cannot be shared");
    auto shared = std::make_shared<const TCertificate>(X509Ptr(authority.Cert()), EvpPkeyPtr(authority.Key()));
    auto key = std::make_shared<std::future<EvpPkeyPtr>>(std::move(serverKey_));
    server.MakeServerCertificate = [shared, key, folder = userDataFolder_, ips = GetLocalIPs()] {
      return std::shared_ptr<const TCertificate>(
          CreateServerCertificate(*shared, folder, ips, key->valid() ? key->get() : nullptr));
    };
    server.TrustedCAPem = CertificateToPem(CAStorage->First().Cert());
    server.Bridge = bridge_.get();
    server.TempFolder = GetPrivateTempFolder();
    server.UserName = GetEnvUserName();
    ServerThread = std::make_unique<THTTPSServerListeningThread>(std::move(server));
    ServerThread->OnAcceptOrigin = [this](const std::string& origin, THTTPSServerThread& connection) {
      return ClientConnect(origin, connection);
    };
    ServerThread->OnScreenOrigin = [this](const std::string& origin, THTTPSServerThread& connection) {
      return ScreenOrigin(origin, connection);
    };
    ServerThread->OnStatus = [this](TServerStatus status) { ServerStatus(status); };
    ServerThread->OnError = [this](const std::string& message) { ServerError(message); };
    ServerStatus(ssWaitingPort);
    ServerThread->Start();
    // The user's trust stores (certutil runs) while the listener opens: a page that connects meanwhile
    // is answered once they are done, and "listening" is told after their warnings as before.
    TrustVault(vaultOptions, *CAStorage, vault.created);

    PrintJobsWatcher = std::move(printJobs);
    PrintersWatcher = std::move(printers);
    StartWatchers();
    SubscribePrinterChanges();
  } catch (const std::exception& error) {
    Fail(error);
  }
}

void TMainForm::StopServices() {
  // The server first: it ends every connection, and with them every dispatcher and handler that still
  // uses a watcher.
  ServerThread.reset();
  TellStopped();
  if (PrintersWatcher && printerSubscription_ != 0) PrintersWatcher->Unsubscribe(printerSubscription_);
  printerSubscription_ = 0;
  PrintJobsWatcher.reset();
  PrintersWatcher.reset();
  ScannersWatcher.reset();
}

void TMainForm::StartWatchers() {
  if (PrintJobsWatcher) PrintJobsWatcher->Start();
  if (PrintersWatcher) PrintersWatcher->Start();
  // A handler may hold the scanners watcher last on its connection's thread; it is freed on this one.
  ScannersWatcher = ReleasedOnGuiThread(options_.createScannersWatcher());
}

void TMainForm::SubscribePrinterChanges() {
  if (!PrintersWatcher) {
    logger->Warning("Printer watcher is not running. Can't update printer changes");
    return;
  }
  constexpr std::uint32_t listChanges =
      PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_SET_PRINTER | PRINTER_CHANGE_DELETE_PRINTER;
  printerSubscription_ = PrintersWatcher->Subscribe(
      listChanges,
      [this](std::uint32_t kind, const TExtendedInfoPrinter& printer, bool last) { PrinterChanged(kind, printer, last); });
}

void TMainForm::ResetPrintJobsWatcher() {
  try {
    // Dispatchers made before keep the old watcher (their job subscriptions live there) until they end.
    auto watcher = NewPrintJobsWatcher();
    watcher->Start();
    PrintJobsWatcher = std::move(watcher);
    logger->Info("Print Jobs Watcher reset succeeded.");
  } catch (const std::exception& error) {
    logger->Error(std::string("Print Jobs Watcher reset failed! ") + error.what());
  }
}

void TMainForm::PrinterChanged(std::uint32_t kind, const TExtendedInfoPrinter&, bool) {
  if ((kind & (PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_DELETE_PRINTER)) == 0) return;
  // Never waits: the printers watcher holds its lock while it calls us.
  bridge_->Post([this] { ResetPrintJobsWatcher(); });
}

void TMainForm::ServerStatus(TServerStatus status) {
  switch (status) {
    case ssWaitingPort:
      serverStatusText_ = FormatPortText(sysMenuWSSWaiting, Port);
      srvStatusMenu->setChecked(false);
      TrayIcon1->setIcon(ImageList1[2]);
      break;
    case ssListening: {
      const int bound = ServerThread ? ServerThread->BoundPort() : Port;
      serverStatusText_ = FormatPortText(sysMenuWSSPort, bound) + " - " + GetHostComputerName();
      if (bound != Port) serverStatusText_ += fmt::format(" - port {} is taken by {}", Port, PortHolder(Port));
      srvStatusMenu->setChecked(true);
      TrayIcon1->setIcon(ImageList1[0]);
      if (ServerThread && listeningUrl_.empty()) {
        listeningUrl_ = fmt::format("{}://localhost:{}", ServerThread->Options().UseSSL ? "wss" : "ws", bound);
        if (bound != Port) {
          const std::string taken = PortTakenText(Port, static_cast<std::uint16_t>(bound), ServerThread->Options().UseSSL);
          logger->Warning(taken);
          Tell(taken);
        }
        Tell("listening on " + listeningUrl_);
      }
      break;
    }
    case ssReceivingData:
      serverStatusText_ = sysMenuWSSDownloadingData;
      srvStatusMenu->setChecked(false);
      TrayIcon1->setIcon(ImageList1[1]);
      break;
    default: return;
  }
  ShowStatusLine();
}

void TMainForm::ShowStatusLine() {
  srvStatusMenu->setText(Q(spoolerDown_ ? serverStatusText_ + " - " + kSpoolerUnreachable : serverStatusText_));
}

void TMainForm::SpoolerReachable(bool reachable) {
  if (spoolerDown_ == !reachable) return;
  spoolerDown_ = !reachable;
  ShowStatusLine();
  Tell(reachable ? "The print spooler can be reached again."
                 : std::string(kSpoolerUnreachable) + ": no printer can be listed or used until CUPS runs.");
}

void TMainForm::Tell(const std::string& text) {
  if (options_.console != nullptr) PrintConsoleLine(options_.console, ProductName, text);
}

void TMainForm::TellStopped() {
  if (!listeningUrl_.empty()) Tell("stopped listening on " + std::exchange(listeningUrl_, {}));
}

void TMainForm::RefuseUnasked(const std::string& origin) {
  const std::string site = SiteText(origin);
  // The origin's control characters could steer the terminal.
  const std::string shown = PrintableText(origin);
  if (site.empty()) {
    Tell(fmt::format("The page at \"{}\" was refused: it names no site the allow list could hold.", shown));
    return;
  }
  Tell(fmt::format("The page at \"{}\" was refused: nobody can be asked without a display. To allow it, add "
                   "the line \"{}\" to {}",
                   shown, site, (userDataFolder_ / AllowListFileName).string()));
}

void TMainForm::ServerError(const std::string& message) {
  // Another local account's page refused is that account's business and nothing failed here: with
  // several users' agents, their pages (find-agent.js among them) try this one as a matter of course.
  const bool otherAccount = message.starts_with(kOtherUserPageRefused) || message.starts_with(kUnknownUserPageRefused);
  logger->Write(otherAccount ? TEventType::Information : TEventType::Error, "Main Server - " + message);
}

TOriginScreen TMainForm::ScreenOrigin(const std::string& origin, THTTPSServerThread& connection) const {
  const std::string path = connection.RequestPath();
  if (path.find("getClientAppInfo") != std::string::npos || path.find("getInstances") != std::string::npos)
    return TOriginScreen::Decide;
  const TSiteStatus status = GetSiteStatus(userDataFolder_, origin);
  if (status == siteUnknown) return TOriginScreen::Decide;
  LogListedSite(*logger, origin, status);
  return status == siteAllowed ? TOriginScreen::Allowed : TOriginScreen::Refused;
}

bool TMainForm::ClientConnect(const std::string& origin, THTTPSServerThread& connection) {
  const std::string path = connection.RequestPath();
  if (path.find("getClientAppInfo") != std::string::npos) {
    connection.SendText(WriteJsonLine(GetClientAppInfo()));
    return false;
  }
  if (path.find("getInstances") != std::string::npos) {
    connection.SendText(WriteJsonLine(connection.Listener().GetInstancesJSON()));
    return false;
  }
  bool accepted = connection.Screened() == TOriginScreen::Allowed;
  const TSiteStatus status = accepted ? siteAllowed : GetSiteStatus(userDataFolder_, origin);
  if (accepted) {
    // Listed, logged and allowed on the connection's own thread already.
  } else if (status != siteUnknown) {
    LogListedSite(*logger, origin, status);
    accepted = status == siteAllowed;
  } else if (options_.console != nullptr) {
    LogUnaskedSite(*logger, origin);
    RefuseUnasked(origin);
  } else {
    TRequestModal modal(*this);
    accepted = siteQuestions_.Ask(userDataFolder_, *logger, origin, connection);
  }
  if (!accepted) return false;
  Json hello = Json::object();
  hello["version"] = GetFileVersion();
  hello["connection"] = "CONNECTED";
  connection.SendText(WriteJsonLine(hello));
  auto dispatcher = TSubscriberManager::Create(this, *logger, connection, CAStorage.get(), options_.handlers);
  dispatcher->SetGuiBridge(bridge_.get());
  dispatcher->PrintJobsWatcher = PrintJobsWatcher;
  dispatcher->PrintersWatcher = PrintersWatcher;
  dispatcher->ScannersWatcher = ScannersWatcher;
  return true;
}

bool TMainForm::Execute(TPrinter& printer, int copies) {
  TRequestModal modal(*this);
  return printDialog_.Execute(printer, copies);
}

TModalResult TMainForm::ShowMessageDialog(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  QMessageBox box(BoxIcon(type), Q(ProductName), Q(text), QMessageBox::NoButton, nullptr,
                  Qt::Dialog | Qt::WindowStaysOnTopHint);
  for (const TButtonPair& pair : kButtons)
    if ((buttons & pair.button) != 0) box.addButton(pair.standard);
  if (box.buttons().isEmpty()) box.addButton(QMessageBox::Ok);
  FitCaption(box);
  TRequestModal modal(*this);
  const int answer = prompter_.Exec(box);
  for (const TButtonPair& pair : kButtons)
    if (answer == pair.standard) return pair.result;
  return mrCancel;
}

void TMainForm::ApplicationException(const std::exception* error) {
  if (logger) logger->Error("Program halted: " + ExceptionReport(error));
  ShowMessageBox(prompter_, QMessageBox::Critical, ProductName, "Program halted, please review the logs for error details.");
  End(kExitStartFailed);
}

void TMainForm::AboutClick() { prompter_.Exec(*this); }

void TMainForm::mousePressEvent(QMouseEvent* event) {
  event->accept();
  done(QDialog::Rejected);
  hide();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (isModal()) reject();
  hide();
}

void TMainForm::sitesMgrMenuItmClick() {
  TSettingsFormOptions settings;
  settings.userDataFolder = userDataFolder_;
  settings.vault = VaultOptions();
  settings.elevatedInstallCommand = ElevatedInstallCommand();
  settings.onServerSettingsChanged = [this] { StartServer(); };
  settings.onPrintJobsWatcherSettingsChanged = [this] { ResetPrintJobsWatcher(); };
  TSettingsForm form(TConfigManager::Store(), std::move(settings), prompter_, this);
  form.ShowModal();
}

void TMainForm::viewLogsMenuClick() {
  TViewLogsForm form(logger->File(), logger->Source(), this);
  prompter_.Exec(form);
}

void TMainForm::ExitItemClick() {
  ExitItem->setEnabled(false);
  ExitItem->setText(Q(sysMenuWSSClosing));
  // The agent still ends at once, but not abruptly: the spooler is rid of the jobs that would wait for
  // a document that never comes, while the pages are told the agent goes away; both within a bound, so
  // a spooler or a page that does not answer cannot hold the quit up.
  const auto deadline = std::chrono::steady_clock::now() + kQuitBound;
  std::future<int> cancelled;
  if (PrintJobsWatcher)
    cancelled = std::async(std::launch::async, CancelIncomingJobs, PrintJobsWatcher->FollowedJobs());
  if (ServerThread) ServerThread->GoAway(kQuitBound);
  if (cancelled.valid()) cancelled.wait_until(deadline);
  TellStopped();
  // Jobs still in flight end with the process; their received files must not wait for the next start.
  try {
    RemoveLeftoverJobFolders(GetPrivateTempFolder());
  } catch (const std::exception& error) {
    logger->Error(std::string("The received jobs could not be removed: ") + error.what());
  }
  if (options_.beforeExit) options_.beforeExit();
  // Entries are written through at once; the immediate exit loses nothing of the store.
  options_.exitProcess(kExitQuit);
}

}  // namespace kestrane
