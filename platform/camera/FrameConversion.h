#pragma once
// Camera frames as OpenCV delivers them (8 bits per channel, blue-green-red order) turned into the
// red-green-blue pictures the rest of the program reads.

#include "core/RawPicture.h"

namespace cv {
class Mat;
}

namespace kestrane {

// Three channels are blue, green, red; one channel is grey and becomes the same level in red, green and
// blue; four channels are blue, green, red and alpha, whose alpha is dropped. Any other frame (other
// depths, two channels, an empty frame) gives no picture: false, and `picture` is left as it was.
bool FrameToPicture(const cv::Mat& frame, TRawPicture& picture);

}  // namespace kestrane
