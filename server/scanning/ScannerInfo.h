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

// How a scan job takes its sheets: from the flatbed, the feeder the page asked for, or the duplex
// source, which feeds them too.
enum class TScanSource { Flatbed, Feeder, Duplex };
// How many pictures a job scans, 0 for as many as the device gives. The count a page gives belongs to
// its feeder request; a duplex scan without one takes every sheet, both sides of each.
int ScanPictureLimit(TScanSource source, bool feederAsked, int feederCount);

}  // namespace kestrane
