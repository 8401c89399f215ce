#pragma once
// The program's version, the client information that pages ask for, and the edition tests.

#include <string>

#include "core/Json.h"

namespace kestrane {

// a.b.c.d from the build's version (missing numbers are 0).
std::string GetFileVersion();
// a.b
std::string GetShortVersion();
// {"version": GetFileVersion, "os": "Linux", "arch": the machine's architecture}
Json GetClientAppInfo();

// Case-sensitive prefix tests of the product name; false when either is empty.
bool IsLumaroqProduct();
bool IsQuorvaneProduct();

}  // namespace kestrane
