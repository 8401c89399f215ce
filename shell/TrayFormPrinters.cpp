/*
 * Makes, starts, subscribes and stops the form's printers watcher through the option hooks, its
 * last release handed to the GUI thread. A printer added or removed posts a reset of the
 * print-jobs watcher to the GUI thread.
 */
#include "core/EventLog.h"
#include "printing/PrintersWatcher.h"
#include "shell/TrayForm.h"

namespace kestrane {

std::shared_ptr<TPrintersWatcher> TMainForm::NewPrintersWatcher() {
  const TPrintersWatcherHooks& hooks = options_.printersWatcher;
  // No create hook: the form runs without a printers watcher, and subscribing only logs a warning.
  if (!hooks.create) return nullptr;
  return ReleasedOnGuiThread(hooks.create(logger.get()), hooks.destroy);
}

void TMainForm::StartPrintersWatcher() {
  if (PrintersWatcher) options_.printersWatcher.start(*PrintersWatcher);
}

void TMainForm::StopPrintersWatcher() {
  if (PrintersWatcher && printerSubscription_ != 0)
    options_.printersWatcher.unsubscribe(*PrintersWatcher, printerSubscription_);
  // Zero means no subscription, so a later stop skips unsubscribing.
  printerSubscription_ = 0;
  PrintersWatcher.reset();
}

void TMainForm::SubscribePrinterChanges() {
  if (!PrintersWatcher) {
    logger->Warning("Printer watcher is not running. Can't update printer changes");
    return;
  }
  constexpr std::uint32_t listChanges =
      PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_SET_PRINTER | PRINTER_CHANGE_DELETE_PRINTER;
  printerSubscription_ = options_.printersWatcher.subscribe(
      *PrintersWatcher, listChanges,
      [this](std::uint32_t kind, const TExtendedInfoPrinter& printer, bool last) { PrinterChanged(kind, printer, last); });
}

void TMainForm::PrinterChanged(std::uint32_t kind, const TExtendedInfoPrinter&, bool) {
  // Settings changes are subscribed, yet only additions and removals reset the print-jobs watcher.
  if ((kind & (PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_DELETE_PRINTER)) == 0) return;
  // Never waits: the printers watcher holds its lock while it calls us.
  bridge_->Post([this] { ResetPrintJobsWatcher(); });
}

}  // namespace kestrane
