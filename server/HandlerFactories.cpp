#include "server/HandlerFactories.h"

namespace kestrane {

THandlerFactories DefaultHandlerFactories() {
  THandlerFactories factories;
  return factories;
}

}  // namespace kestrane
