#pragma once
// Strict text conversions for settings that must hold a Boolean or an integer: text that is neither
// fails with EConvertError, so a mistyped setting is reported instead of silently meaning something.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Exceptions.h"

namespace kestrane {

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A decimal 32-bit integer with an optional sign and nothing else; nullopt otherwise.
std::optional<std::int32_t> TryTextToInt(std::string_view text);
// TryTextToInt or EConvertError "'<text>' is not a valid integer value".
std::int32_t TextToInt(std::string_view text);

// "true"/"false" in any letter case, or a decimal number (0 is false, any other is true);
// EConvertError "'<text>' is not a valid boolean value" for anything else.
bool TextToBool(std::string_view text);

}  // namespace kestrane
