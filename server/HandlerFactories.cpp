#include "server/HandlerFactories.h"

#include "server/PrintJobHandler.h"

namespace kestrane {

THandlerFactories DefaultHandlerFactories() {
  THandlerFactories factories;
  factories.RegisterStream(TMessageType::ClientPrintJob, &CreatePrintJobHandler);
  return factories;
}

}  // namespace kestrane
