/*
 * Checks TVideoInputs against a fake video4linux tree in a temporary folder. Each node is a
 * directory with an optional name file, and a capture probe answers from a set of device paths
 * that Node fills. Inputs builds the object over that tree with the probe. The tests show that
 * List keeps only capturing, named videoN nodes in numeric order, and that Find matches a name
 * without regard to case.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/camera/VideoInputs.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// A /sys/class/video4linux tree: each node with the name its driver gives, or none.
class FakeVideoSysfs : public ::testing::Test {
 protected:
  // Creates the node's directory, writes its name with a trailing newline, and marks
  // "/dev/<entry>" as capturing. The probe is asked about device paths, not sysfs paths.
  void Node(const std::string& entry, const std::optional<std::string>& name, bool captures) {
    std::filesystem::create_directories(sysfs_.path() / entry);
    if (name) sysfs_.Write(entry + "/name", *name + "\n");
    if (captures) capturing_.insert("/dev/" + entry);
  }

  TVideoInputs Inputs() const {
    // The probe captures this, so the returned object must not outlive the fixture.
    return TVideoInputs(sysfs_.path(), [this](const std::string& path) { return capturing_.count(path) > 0; });
  }

  test::TempDir sysfs_;
  std::set<std::string> capturing_;
};

TEST_F(FakeVideoSysfs, ListsCaptureNodesInNumericOrder) {
  // Nodes are made out of order so the list's order can only come from sorting.
  Node("video10", "USB Camera", true);
  Node("video0", "Integrated Camera: Integrated C", true);
  Node("video1", "Integrated Camera: Integrated C", false);  // the camera's metadata node
  Node("video2", "USB Camera", true);
  // This node captures but has no name, and it is missing from the three inputs expected below.
  Node("video3", std::nullopt, true);  // no name to show
  Node("v4l-subdev0", "sensor", true);
  Node("videoX", "odd", true);
  Node("vbi0", "teletext", true);

  const std::vector<TVideoInput> inputs = Inputs().List();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].Name, "Integrated Camera: Integrated C");
  EXPECT_EQ(inputs[0].DevicePath, "/dev/video0");
  EXPECT_EQ(inputs[1].Name, "USB Camera");
  EXPECT_EQ(inputs[1].DevicePath, "/dev/video2");
  // video10 comes after video2 because 2 < 10 as numbers, while text order would put "video10"
  // first.
  EXPECT_EQ(inputs[2].DevicePath, "/dev/video10");
}

TEST_F(FakeVideoSysfs, FindsTheFirstInputOfANameIgnoringCase) {
  Node("video4", "USB Camera", true);
  Node("video0", "Integrated Camera", false);
  Node("video2", "USB Camera", true);
  // Both USB nodes match, and video2 wins over video4 by number, not by when it was made.
  const auto found = Inputs().Find("usb camera");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->DevicePath, "/dev/video2");
  // A node that does not capture is not a camera, whatever its name.
  EXPECT_FALSE(Inputs().Find("Integrated Camera"));
  // An empty name finds nothing, even though every node has some name.
  EXPECT_FALSE(Inputs().Find(""));
}

TEST_F(FakeVideoSysfs, NoTreeNoInputs) {
  // A tree that does not exist yields an empty list rather than an error, and so does an existing
  // empty tree.
  EXPECT_TRUE(TVideoInputs(sysfs_.path() / "missing", [](const std::string&) { return true; }).List().empty());
  EXPECT_TRUE(Inputs().List().empty());
}

TEST(VideoCaptureProbe, WhatIsNoVideoDeviceDoesNotCapture) {
  // The real probe: /dev/null exists but is no video device, and a missing path fails the same
  // way.
  EXPECT_FALSE(IsVideoCaptureDevice("/dev/null"));
  EXPECT_FALSE(IsVideoCaptureDevice("/dev/video-that-is-not-there"));
}

}  // namespace
}  // namespace kestrane
