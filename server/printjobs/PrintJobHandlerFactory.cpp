/*
 * Makes the handler for a print-job request, giving it the seams the application uses, built from
 * the given printer targets, the manager and the shared capabilities cache.
 */
#include "server/printjobs/PrintJobHandler.h"

namespace kestrane {

std::shared_ptr<TSubscriber> CreatePrintJobHandler(TSubscriberManager& manager, TMessageType type,
                                                   const std::string& id, std::unique_ptr<TStream> body,
                                                   const TPrinterTargetOptions& targets,
                                                   std::shared_ptr<TPrinterCapabilitiesCache> capabilities) {
  // The cache pointer moves into the seams, so the caller's `capabilities` is empty afterwards.
  return std::make_shared<TPrintJobHandler>(manager, type, id, std::move(body),
                                            ApplicationSeams(targets, manager, std::move(capabilities)));
}

}  // namespace kestrane
