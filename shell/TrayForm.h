#pragma once
// The program's main form. It lives in the tray (icon and menu) and doubles as the About box. Its
// creation does the start-up: settings, interface texts, command-line options, certificates, then the
// server and the watchers. It owns the event store writer, the authority's storage, the listening
// server and the watchers; it restarts the server or the print-jobs watcher when their settings change
// or a printer comes or goes, shows the server's state and decides which pages may connect.

#include <QDialog>
#include <QIcon>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "server/HandlerFactories.h"
#include "server/certificates/CertificateStorage.h"
#include "server/certificates/CertificateVault.h"
#include "server/certificates/OpenSslHandles.h"
#include "server/connection/ServerEvents.h"
#include "server/dispatcher/DispatcherOwner.h"
#include "shell/CommandLine.h"
#include "shell/QtGuiBridge.h"
#include "shell/QtPrintDialog.h"
#include "shell/SiteQuestions.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace kestrane {

class IPrompter;
class TEventLog;
class TExtendedInfoPrinter;
class THTTPSServerListeningThread;
class THTTPSServerThread;
class TPrintJobsWatcher;
class TPrintersWatcher;
class TScannersWatcher;

struct TMainFormOptions {
  TCommandLine commandLine;
  // Shows every box and dialog of the form; must outlive it.
  IPrompter* prompter = nullptr;
  // The request handlers of this build; empty: DefaultHandlerFactories().
  std::shared_ptr<const THandlerFactories> handlers;
  // How the watchers are made; empty: the spooler's (DefaultPrintJobsWatcher, DefaultPrintersWatcher).
  // A printers watcher factory that returns nothing leaves the form without one.
  std::function<std::unique_ptr<TPrintJobsWatcher>(TEventLog* log, int workers)> createPrintJobsWatcher;
  std::function<std::unique_ptr<TPrintersWatcher>(TEventLog* log)> createPrintersWatcher;
  // Makes the scanners watcher; empty: one over the system's scanner library.
  std::function<std::unique_ptr<TScannersWatcher>()> createScannersWatcher;
  // Quit ends the process with it; empty: _exit.
  std::function<void(int code)> exitProcess;
  // What Quit ends before the process: the immediate exit runs no destructor (the agent's own session
  // bus among them). Empty: nothing.
  std::function<void()> beforeExit;
  // Without a display: where the form says what the tray would show (the server listening and
  // stopping, the spooler out of reach and back, refused sites, the vault's warnings). Null: nowhere.
  std::FILE* console = nullptr;
  // The key of the first server start, begun before the form by the program's start (see
  // StartsServer); none: the form makes one meanwhile itself.
  std::future<EvpPkeyPtr> serverKey;
};

// Whether a start with this command line starts the server, and so needs a server key.
bool StartsServer(const TCommandLine& line);

std::unique_ptr<TPrintJobsWatcher> DefaultPrintJobsWatcher(TEventLog* log, int workers);
std::unique_ptr<TPrintersWatcher> DefaultPrintersWatcher(TEventLog* log);

inline constexpr int kExitQuit = 200;
inline constexpr int kExitStartFailed = 1;

class TMainForm final : public QDialog, public IDispatcherOwner, public IPrintDialog {
 public:
  // GUI thread, with the application object running. Performs the whole start-up; when it ends the
  // program (options only, a failure), Ended() tells so and ExitCode() how.
  explicit TMainForm(TMainFormOptions options, QWidget* parent = nullptr);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  bool Ended() const { return ended_; }
  int ExitCode() const { return exitCode_; }

  void StartServer();
  void StopServices();
  void StartWatchers();
  void SubscribePrinterChanges();
  void ResetPrintJobsWatcher();
  void UpdateMenu();
  std::vector<std::string> ApplyCommandLineSettings();

  void ServerStatus(TServerStatus status);
  void ServerError(const std::string& message);
  // GUI thread: the printers watcher's word on the spooler; each change is shown once.
  void SpoolerReachable(bool reachable);
  // The connection's own thread: the site lists decide a listed page there.
  TOriginScreen ScreenOrigin(const std::string& origin, THTTPSServerThread& connection) const;
  bool ClientConnect(const std::string& origin, THTTPSServerThread& connection);
  // Any thread; the reset itself runs later on the GUI thread.
  void PrinterChanged(std::uint32_t kind, const TExtendedInfoPrinter& printer, bool last);
  // What nothing else caught: logged, reported, and the program ends.
  void ApplicationException(const std::exception* error);

  TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) override;
  // The print dialog of user-selected printer jobs: a request-level modal like the message boxes.
  bool Execute(TPrinter& printer, int copies) override;

  void AboutClick();
  void sitesMgrMenuItmClick();
  void viewLogsMenuClick();
  // Quit, also for SIGINT and SIGTERM: the listener closed, the job folders removed, exit code 200.
  void ExitItemClick();

  // Where the form keeps its files and finds the vault.
  TVaultOptions VaultOptions();
  std::filesystem::path UserDataFolder() const { return userDataFolder_; }

  std::uint16_t Port = 0;
  std::unique_ptr<TEventLog> logger;
  std::unique_ptr<TCertificateStorage> CAStorage;
  std::unique_ptr<THTTPSServerListeningThread> ServerThread;
  std::shared_ptr<TPrintJobsWatcher> PrintJobsWatcher;
  std::shared_ptr<TPrintersWatcher> PrintersWatcher;
  std::shared_ptr<TScannersWatcher> ScannersWatcher;

  QLabel* Image1 = nullptr;
  QLabel* lblAbout = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* VersionMenu = nullptr;
  QAction* srvStatusMenu = nullptr;
  QAction* About = nullptr;
  QAction* sitesMgrMenuItm = nullptr;
  QAction* viewLogsMenu = nullptr;
  QAction* ExitItem = nullptr;
  std::array<QIcon, 3> ImageList1;

  // The About text: product, version, years and company, web site.
  static std::string AboutText(int currentYear);

 protected:
  void mousePressEvent(class QMouseEvent* event) override;  // FormClick, Image1Click
  void closeEvent(class QCloseEvent* event) override;        // FormClose

 private:
  // A modal that a request opened (site question, a handler's message box) is on the GUI stack: the
  // menu items that could restart the server or open more windows wait until it is gone.
  class TRequestModal {
   public:
    explicit TRequestModal(TMainForm& form);
    ~TRequestModal();
    TRequestModal(const TRequestModal&) = delete;
    TRequestModal& operator=(const TRequestModal&) = delete;

   private:
    TMainForm& form_;
  };

  void FormCreate();
  void BuildComponents();
  void End(int code);
  void Fail(const std::exception& error);
  void ReadPort();
  void Tell(const std::string& text);
  void TellStopped();
  void ShowStatusLine();
  void RefuseUnasked(const std::string& origin);
  int PrintJobsWatcherWorkers();
  std::shared_ptr<TPrintJobsWatcher> NewPrintJobsWatcher();
  template <class Watcher>
  std::shared_ptr<Watcher> ReleasedOnGuiThread(std::unique_ptr<Watcher> watcher);

  TMainFormOptions options_;
  IPrompter& prompter_;
  std::shared_ptr<TQtGuiBridge> bridge_;
  TQtPrintDialog printDialog_;
  TSiteQuestions siteQuestions_;
  std::filesystem::path userDataFolder_;
  // The first server certificate's key, made from the form's creation on while the start goes on.
  std::future<EvpPkeyPtr> serverKey_;
  std::uint64_t printerSubscription_ = 0;
  int requestModals_ = 0;
  std::string serverStatusText_;
  std::string listeningUrl_;  // told on the console; empty while the server is not listening
  bool spoolerDown_ = false;
  bool ended_ = false;
  int exitCode_ = 0;
};

// A watcher's threads must never be the ones that free it, and a dispatcher may drop the last
// reference on its connection's thread: the last release is handed to the GUI thread.
template <class Watcher>
std::shared_ptr<Watcher> TMainForm::ReleasedOnGuiThread(std::unique_ptr<Watcher> watcher) {
  if (!watcher) return nullptr;
  std::weak_ptr<TQtGuiBridge> bridge = bridge_;
  return std::shared_ptr<Watcher>(watcher.release(), [bridge](Watcher* released) {
    std::shared_ptr<Watcher> owned(released);
    const auto gui = bridge.lock();
    // Work the stopped bridge drops is destroyed where it is dropped, which frees the watcher there.
    if (gui && !gui->IsGuiThread()) gui->Post([owned]() mutable { owned.reset(); });
  });
}

}  // namespace kestrane
