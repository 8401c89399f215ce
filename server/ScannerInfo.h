#pragma once
// What a page learns about one scanner: its information record, and the sources that make a feeder
// or duplex scan. Runs on the scanners watcher's thread.

#include <string>
#include <vector>

#include "core/Json.h"
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneLibrary.h"

namespace kestrane {

// {"name","XDPI","YDPI","duplex","feeder","controlledByUI","status","manufacturer"}; a scanner that
// cannot be opened keeps false and empty values with the library's text as its status.
Json ScannerInfoRecord(TSaneLibrary& library, const TSaneDeviceName& device);

// The first of the source choices that feeds sheets (an ADF, a feeder); "" when none does.
std::string FeederSource(const std::vector<std::string>& sources);
// The first source choice that scans both sides; "" when none does.
std::string DuplexSource(const std::vector<std::string>& sources);
// The device scans both sides: a duplex source or a duplex switch.
bool OffersDuplex(TSaneDevice& device);

}  // namespace kestrane
