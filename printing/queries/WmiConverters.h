#pragma once
// Printer query values turned into the nullable fields of the job and printer records. Numbers must
// fit the field exactly, instants keep their offset from UTC, and list elements stay as they came
// (empty texts included); a value that does not convert raises EConvertError.

#include "core/Convert.h"
#include "core/Nullable.h"
#include "platform/wmi/WmiValue.h"

namespace kestrane {

// Null, or an empty text.
bool IsWmiNull(const TWmiValue& value);

// "\"%s\" is an invalid integer" outside 0..65535 / 0..4294967295 or for anything but a number.
TNullableWord WmiToNullableWord(const TWmiValue& value);
TNullableLongWord WmiToNullableLongWord(const TWmiValue& value);
TNullableString WmiToNullableString(const TWmiValue& value);
// True/False in any letter case, or a number (0 is false); "\"%s\" is not a valid boolean." otherwise.
TNullableBoolean WmiToNullableBoolean(const TWmiValue& value);
// An instant, or the query language's date-time text yyyymmddhhnnss[.ffffff][+|-mmm] with the offset
// from UTC in minutes; "Pattern mismatch char \"%s\" at position %d." for a text of another shape.
TNullableDateTime WmiToNullableDateTime(const TWmiValue& value);

// One element per array element (null ones without a value); a null value gives an empty list and a
// scalar a list of one.
TNullableUInt16Array WmiToWordArray(const TWmiValue& value);
TNullableStringArray WmiToStringArray(const TWmiValue& value);

}  // namespace kestrane
