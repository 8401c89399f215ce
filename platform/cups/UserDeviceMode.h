#pragma once
// The settings a new document on a printer starts from: the printer's own defaults, overridden by the
// options the user saved for that destination (lpoptions). Reading them changes nothing on the printer.

#include <string>

#include "platform/cups/DeviceMode.h"

typedef struct cups_option_s cups_option_t;

namespace kestrane {

struct TPrinterCapabilities;

// Overrides `mode` with the destination options that name something the printer offers: media or
// PageSize, media-source or InputSlot, media-type or MediaType, sides or Duplex, copies and
// orientation-requested (or landscape). Options naming nothing the printer lists are ignored.
void ApplyDestinationOptions(DeviceMode& mode, const TPrinterCapabilities& capabilities, int count,
                             const cups_option_t* options);

// DefaultDeviceMode with the user's saved options for the destination applied, as the capabilities
// carry them.
DeviceMode UserDeviceMode(const TPrinterCapabilities& capabilities);

}  // namespace kestrane
