#include "shell/StartUp.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>

#include <QMessageBox>

#include "core/Allocator.h"
#include "core/AppIdentity.h"
#include "core/DataFolders.h"
#include "core/EventLog.h"
#include "platform/system/DescriptorLimit.h"
#include "printing/ClientPrintJobParser.h"
#include "printing/documents/FileGroup.h"
#include "printing/documents/FileDocumentGeneric.h"
#include "printing/documents/FileGeneric.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/FileText.h"
#include "printing/documents/FileTiff.h"
#include "printing/documents/FileWDOC.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/FileWXLS.h"
#include "server/certificates/Certificates.h"
#include "shell/Application.h"
#include "shell/CommandLine.h"
#include "shell/ConsolePrompter.h"
#include "shell/DebugLogToEventStore.h"
#include "shell/FormSupport.h"
#include "shell/QtMessageFilter.h"
#include "shell/QuitSignals.h"
#include "shell/SessionBus.h"
#include "shell/SingleInstance.h"
#include "shell/TrayForm.h"

namespace kestrane {

namespace {

void Replace(std::string& value, std::string_view placeholder, std::string_view replacement) {
  if (value == placeholder) value = std::string(replacement);
}

// Reached by failures that escape a thread or a noexcept boundary; no window can be trusted any more.
[[noreturn]] void Halt() {
  std::string report;
  try {
    if (const std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    report = ExceptionReport(nullptr);
  } catch (const std::exception& error) {
    report = ExceptionReport(&error);
  } catch (...) {
    report = ExceptionReport(nullptr);
  }
  std::fprintf(stderr, "%s: Program halted: %s\n", ProductName.c_str(), report.c_str());
  try {
    TEventLog(GetUserDataFolder() / "events.jsonl", EventSourceName()).Error("Program halted: " + report);
  } catch (...) {
  }
  std::abort();
}

}  // namespace

void ReplaceIdentityPlaceholders() {
  Replace(ProductName, ProductNamePlaceholder, "LMRQ DEBUG MODE");
  Replace(InternalName, InternalNamePlaceholder, "lmrqdebug");
  Replace(CompanyName, CompanyNamePlaceholder, "COMPANY");
  Replace(ShortCompanyName, ShortCompanyNamePlaceholder, "SHORTCOMPANY");
  Replace(CompanyCountry, CompanyCountryPlaceholder, "AR");
  Replace(Website, WebsitePlaceholder, DebugWebsite());
  if (Port == 0) Port = 26443;
}

int RemoveLeftoverJobFolders(const std::filesystem::path& tempFolder) {
  int removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tempFolder, error)) {
    // A link is never followed: only our own folders go.
    if (!entry.is_directory() || entry.is_symlink()) continue;
    if (!IsJobFolderName(entry.path().filename().string())) continue;
    std::error_code ignored;
    if (std::filesystem::remove_all(entry.path(), ignored) > 0) ++removed;
  }
  return removed;
}

int ProgramMain(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked signals and allocates from the
  // few arenas.
  BoundAllocatorArenas();
  BlockProcessSignals();
  ReplaceIdentityPlaceholders();
  std::set_terminate(Halt);
  // Each page holds a few descriptors; the shell's default soft limit of 1024 would cap the pages
  // far below the connection cap.
  RaiseDescriptorLimit();
  InstallQtMessageFilter();
  const TCommandLine line = ParseCommandLine(ArgumentList(argc, argv));

  const bool headless = NoDisplay();
  // Without a display the agent still serves: offscreen windows, messages on stderr.
  if (headless) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TConsolePrompter consolePrompter;
  TModalPrompter modalPrompter;
  IPrompter& prompter = headless ? static_cast<IPrompter&>(consolePrompter) : modalPrompter;

  std::optional<TSingleInstance> instance;
  std::optional<TOwnSessionBus> sessionBus;
  std::future<EvpPkeyPtr> serverKey;
  if (!line.reinstallCertificates) {
    try {
      instance = TSingleInstance::Acquire(SingleInstanceLockPath(ExecutableFileName()));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", ProductName.c_str(), error.what());
      return kExitStartFailed;
    }
    if (!instance) {
      if (line.quiet) {
        TApplication app(argc, argv);
        ShowMessageBox(prompter, QMessageBox::Information, ProductName,
                       "Another instance of " + ProductName + " is already running.");
      }
      return kExitQuit;
    }
    // Before any other thread, since it sets the environment: with a display but no session bus, the
    // agent's own bus, which ends with it, rather than ones the libraries would leave behind.
    if (!headless) sessionBus.emplace();
    // The server's new key takes longer than everything else before the server starts: it is begun
    // before the application and the form, which it needs neither of.
    if (StartsServer(line)) serverKey = std::async(std::launch::async, CreateServerKey);
    try {
      RemoveLeftoverJobFolders(GetPrivateTempFolder());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", ProductName.c_str(), error.what());
    }
  }

  // Only this instance writes its diagnostics; a second one that ends at once leaves no trace.
  std::optional<TDebugLogToEventStore> debugLog;
  try {
    debugLog.emplace(GetUserDataFolder() / "events.jsonl");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", ProductName.c_str(), error.what());
  }

  // The file types whose renderers this build has; raw data needs no registration.
  RegisterImageFileType();
  RegisterPdfFileType();
  RegisterTextFileType();
  RegisterTiffFileType();
  RegisterFileGroupType();
  RegisterDocFileType();
  RegisterXlsFileType();
  RegisterDocumentGenericFileType();
  RegisterGenericFileType();

  TApplication app(argc, argv);
  TMainFormOptions options;
  options.commandLine = line;
  options.prompter = &prompter;
  options.serverKey = std::move(serverKey);
  options.beforeExit = [&sessionBus] { sessionBus.reset(); };
  if (headless) options.console = stderr;
  TMainForm form(std::move(options));
  app.OnException = [&form](const std::exception* error) { form.ApplicationException(error); };
  if (form.Ended()) return form.ExitCode();
  // Without a tray these are the way to stop it; with one they end it as its Quit does.
  TQuitSignals quitSignals([&form](int) { form.ExitItemClick(); });
  return app.exec();
}

}  // namespace kestrane
