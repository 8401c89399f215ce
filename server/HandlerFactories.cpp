/*
 * Builds the table that maps each request type to a factory for its handler. Factories added with
 * Register get the request's JSON data, while those added with RegisterStream get the message body
 * as a stream. Each factory returns its handler as a shared TSubscriber. The options are captured
 * by value, so the table keeps them after this call returns, and both kinds of print job share one
 * capabilities cache.
 */
#include "server/HandlerFactories.h"

#include "platform/cups/CapabilitiesCache.h"

#include "server/sessions/BTHandler.h"
#include "server/oneshot/MiscHandler.h"
#include "server/printers/PrinterInfoHandler.h"
#include "server/printjobs/PrintJobGroupHandler.h"
#include "server/printjobs/PrintJobHandler.h"
#include "server/scanning/ScanJobHandler.h"
#include "server/sessions/SerialHandler.h"
#include "server/sessions/TcpHandler.h"

namespace kestrane {

namespace {

// Gives one factory per session handler class, and each handler it builds gets the same copied
// options.
template <class Handler>
TRequestFactory SessionFactory(const TDeviceSessionOptions& sessions) {
  return [sessions](TSubscriberManager& manager, TMessageType type, const std::string& id, Json data) {
    return std::static_pointer_cast<TSubscriber>(std::make_shared<Handler>(manager, type, id, std::move(data), sessions));
  };
}

}  // namespace

THandlerFactories DefaultHandlerFactories(const TPrinterTargetOptions& targets, const TDeviceSessionOptions& sessions,
                                          const TScanJobSeams& scans, const TMiscSources& misc) {
  THandlerFactories factories;
  // One shared copy of misc serves the factory of every one-shot type, rather than one copy per
  // lambda.
  auto sources = std::make_shared<const TMiscSources>(misc);
  for (TMessageType type : TMiscHandler::Types()) {
    // The type is taken from the call, not from the loop variable, so the same lambda serves each
    // type that TMiscHandler lists.
    factories.Register(type, [sources](TSubscriberManager& manager, TMessageType t, const std::string& id, Json data) {
      return std::static_pointer_cast<TSubscriber>(std::make_shared<TMiscHandler>(manager, t, id, std::move(data), sources));
    });
  }
  for (TMessageType type : {TMessageType::printers_list, TMessageType::printers_complete_list,
                            TMessageType::on_printer_creation, TMessageType::on_printer_modification,
                            TMessageType::on_printer_deletion, TMessageType::refresh_printers})
    factories.RegisterClass<TInfoPrintersHandler>(type);
  // Every print job of this table reads what its printer offers from one cache.
  auto capabilities = std::make_shared<TPrinterCapabilitiesCache>();
  // Single jobs and job groups capture the same capabilities pointer, so both read one cache.
  factories.RegisterStream(TMessageType::ClientPrintJob,
                           [targets, capabilities](TSubscriberManager& manager, TMessageType type,
                                                   const std::string& id, std::unique_ptr<TStream> body) {
                             return CreatePrintJobHandler(manager, type, id, std::move(body), targets, capabilities);
                           });
  factories.RegisterStream(TMessageType::ClientPrintJobGroup,
                           [targets, capabilities](TSubscriberManager& manager, TMessageType type,
                                                   const std::string& id, std::unique_ptr<TStream> body) {
                             return CreatePrintJobGroupHandler(manager, type, id, std::move(body), targets,
                                                               capabilities);
                           });
  // Sessions and scan jobs are registered only when a GUI thread is named; otherwise their types
  // are missing from the table.
  if (sessions.gui != nullptr) {
    factories.Register(TMessageType::serial, SessionFactory<TSerialHandler>(sessions));
    factories.Register(TMessageType::tcp, SessionFactory<TTcpHandler>(sessions));
    factories.Register(TMessageType::bt, SessionFactory<TBTHandler>(sessions));
    // Scan jobs get the GUI pointer and the conversions bundled into one value, which their lambda
    // copies.
    const TScanJobOptions scanning{sessions.gui, scans};
    factories.Register(TMessageType::scan_job, [scanning](TSubscriberManager& manager, TMessageType type,
                                                          const std::string& id, Json data) {
      return std::static_pointer_cast<TSubscriber>(
          std::make_shared<TScanJobHandler>(manager, type, id, std::move(data), scanning));
    });
  }
  return factories;
}

}  // namespace kestrane
