#include "server/HandlerFactories.h"

#include "server/PrinterInfoHandler.h"
#include "server/PrintJobHandler.h"

namespace kestrane {

THandlerFactories DefaultHandlerFactories(const TPrinterTargetOptions& targets) {
  THandlerFactories factories;
  for (TMessageType type : {TMessageType::printers_list, TMessageType::printers_complete_list,
                            TMessageType::on_printer_creation, TMessageType::on_printer_modification,
                            TMessageType::on_printer_deletion, TMessageType::refresh_printers})
    factories.RegisterClass<TInfoPrintersHandler>(type);
  factories.RegisterStream(TMessageType::ClientPrintJob, [targets](TSubscriberManager& manager, TMessageType type,
                                                                   const std::string& id, std::unique_ptr<TStream> body) {
    return CreatePrintJobHandler(manager, type, id, std::move(body), targets);
  });
  return factories;
}

}  // namespace kestrane
