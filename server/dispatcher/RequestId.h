#pragma once
// A request id as the page sent it and as every reply writes it. It is made once, where its message is
// read, and then shared: the dispatcher's entry, the handler and every reply hold the same one, for an
// id can be as large as a message and a copy of it on the GUI thread holds every other page.

#include <memory>
#include <string>
#include <string_view>

#include "core/Json.h"

namespace kestrane {

struct TRequestId {
  std::string text;
  std::string json;  // the JSON string of the text
};
using TRequestIdPtr = std::shared_ptr<const TRequestId>;

TRequestIdPtr MakeRequestId(std::string text);

// The id of a message as text: a string as it stands (taken out of the message), a whole number as the
// integer it is (5.0 and 5 are one id), any other number or a Boolean as its JSON text. Throws
// EMalformedMessage for any other kind.
std::string RequestIdText(Json& id);

// As much of an id as an event-store entry can hold: the store cuts a longer entry anyway, and the
// whole id formatted into it first would be a copy of it.
std::string_view LoggedId(const std::string& id);

}  // namespace kestrane
