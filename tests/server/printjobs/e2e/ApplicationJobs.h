#pragma once
// The print-job handler as the application registers it; only the watcher is handed over here, as the
// tray form does for every dispatcher.

#include <memory>
#include <string>

#include "printing/watchers/PrintJobsWatcher.h"
#include "server/HandlerFactories.h"
#include "server/dispatcher/SubscriberManager.h"

namespace kestrane::test {

inline void RegisterApplicationPrintJobs(THandlerFactories& factories, std::shared_ptr<TPrintJobsWatcher> watcher) {
  const TStreamFactory application = *DefaultHandlerFactories().Stream(TMessageType::ClientPrintJob);
  factories.RegisterStream(TMessageType::ClientPrintJob,
                           [watcher = std::move(watcher), application](TSubscriberManager& manager, TMessageType type,
                                                                      const std::string& id, std::unique_ptr<TStream> body) {
                             manager.PrintJobsWatcher = watcher;
                             return application(manager, type, id, std::move(body));
                           });
}

}  // namespace kestrane::test
