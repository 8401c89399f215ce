#pragma once
// What the scan jobs are given besides their parameters: the conversions of their pictures, the
// windows the shell shows for them, where cameras are found, and the test device's own settings.

#include <functional>

#include "platform/camera/VideoInputs.h"
#include "server/imaging/ScanConversions.h"
#include "server/scanning/CameraWindow.h"
#include "server/scanning/ScanProgress.h"

namespace kestrane {

class TSaneDevice;

struct TScanJobSeams {
  // Empty entries take the agent's own conversions.
  TScanConversions conversions;
  // Called on the watcher's thread after the job's own options are set; tests set the test device's.
  std::function<void(TSaneDevice&)> configureDevice;
  // The window of camera jobs; without one, camera jobs are not served.
  TCameraWindowFactory cameraWindow;
  // Where camera jobs look their camera up; the machine's inputs by default.
  TVideoInputs videoInputs;
  // The progress window of scanner jobs that ask for one; without it none is shown.
  TScanProgressFactory progress;
};

}  // namespace kestrane
