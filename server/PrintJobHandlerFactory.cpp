/*
 * Builds a print job handler whose parser turns each printer JSON it reads into a printer target,
 * using the given target options.
 */
#include "printing/targets/ClientPrintPrinterParser.h"
#include "server/PrintJobHandler.h"

namespace kestrane {

std::shared_ptr<TSubscriber> CreatePrintJobHandler(TSubscriberManager& manager, TMessageType type,
                                                   const std::string& id, std::unique_ptr<TStream> body,
                                                   const TPrinterTargetOptions& targets) {
  TPrintJobHandlerSeams seams;
  // targets is copied into the lambda, so the caller's options may be gone before parsing runs.
  seams.Parser.MakeTarget = [targets](const Json& printer) { return CreatePrinterTarget(printer, targets); };
  return std::make_shared<TPrintJobHandler>(manager, type, id, std::move(body), std::move(seams));
}

}  // namespace kestrane
