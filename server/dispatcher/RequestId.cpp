/*
 * Builds the shared request ids, turns a message's JSON id into its text, and caps how much of an
 * id is logged. Each id's JSON text is computed once here, so replies reuse it.
 */
#include "server/dispatcher/RequestId.h"

#include <algorithm>

#include "core/EventLog.h"
#include "server/dispatcher/SubscriberManager.h"

namespace kestrane {

TRequestIdPtr MakeRequestId(std::string text) {
  auto id = std::make_shared<TRequestId>();
  // With replace, invalid UTF-8 does not throw. The text ab becomes the quoted JSON string "ab".
  id->json = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  id->text = std::move(text);
  return id;
}

std::string RequestIdText(Json& id) {
  // The string is moved out, leaving the message's id empty.
  if (id.is_string()) return std::move(id.get_ref<std::string&>());
  if (id.is_number()) {
    // 5.0 and 5 both give "5".
    if (const auto whole = JsonWholeNumber(id)) return std::to_string(*whole);
    return id.dump();
  }
  if (id.is_boolean()) return id.dump();
  throw EMalformedMessage("Malformed message: the request id is not a text or a number");
}

std::string_view LoggedId(const std::string& id) {
  return std::string_view(id).substr(0, std::min(id.size(), TEventLog::kMaxMessageSize));
}

}  // namespace kestrane
