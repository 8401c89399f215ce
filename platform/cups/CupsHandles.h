#pragma once
// Owners for the libcups objects the CUPS back end hands around. Whoever holds one frees it with libcups'
// own function; libcups reports a failure as a null object (and cupsLastError), never by raising, so each
// caller checks the owner and raises ESpooler itself where the failure matters.

#include <cups/cups.h>

#include "core/CHandle.h"

namespace kestrane {

// cupsFreeDests takes an array and its length; a named destination is an array of one.
inline void FreeDest(cups_dest_t* dest) { cupsFreeDests(1, dest); }

// An IPP request or answer.
using IppPtr = TCHandle<ipp_t, ippDelete>;
// One destination, as cupsGetNamedDest or cupsCopyDest hand it out.
using DestPtr = TCHandle<cups_dest_t, FreeDest>;
// A destination's capabilities, as cupsCopyDestInfo hands them out.
using DestInfoPtr = TCHandle<cups_dinfo_t, cupsFreeDestInfo>;

}  // namespace kestrane
