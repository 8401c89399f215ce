#include "shell/TrayForm.h"

namespace kestrane {

// The spooler's printers watcher is not part of this build yet: the form runs without one and says so
// in the event store.
TPrintersWatcherHooks DefaultPrintersWatcherHooks() { return {}; }

}  // namespace kestrane
