/*
 * Checks how choose_device turns the command-line device argument into a device from a given list,
 * and that list_capture_devices always ends with the test pattern. A table pairs each argument and
 * device list with the expected choice and with whether the message out-parameter must come back
 * filled in.
 */
#include "capture/capture_device.h"

#include <gtest/gtest.h>

using namespace korvane::capture;

TEST(CaptureDevice, CameraChoiceFollowsTheCommandLine)
{
    const CaptureDevice cam0 = CaptureDevice::camera("/dev/video0", "USB Camera");
    const CaptureDevice cam2 = CaptureDevice::camera("/dev/video2", "Laptop Camera");
    const QList<CaptureDevice> withCameras{cam0, cam2, CaptureDevice::testPattern()};
    const QList<CaptureDevice> none{CaptureDevice::testPattern()};
    // An empty expected means the argument turns capture off. A true warns means the message must
    // be non-empty.
    struct Case {
        const char* arg;
        QList<CaptureDevice> devices;
        std::optional<CaptureDevice> expected;
        bool warns;
    };
    // The rows expect the following. An empty argument picks the first listed device. "test" in
    // any case picks the pattern, and "none" gives no device. A path or a name, with case ignored,
    // picks that camera. An unlisted /dev path becomes a camera by path. An unknown name falls
    // back to the first device and warns.
    const Case cases[] = {
        {"", withCameras, cam0, false},
        {"", none, CaptureDevice::testPattern(), false},
        {"test", withCameras, CaptureDevice::testPattern(), false},
        {"TEST", withCameras, CaptureDevice::testPattern(), false},
        {"none", withCameras, std::nullopt, false},
        {"/dev/video2", withCameras, cam2, false},
        {"laptop camera", withCameras, cam2, false},
        {"/dev/video9", withCameras, CaptureDevice::camera("/dev/video9"), false},
        {"Nonexistent", withCameras, cam0, true},
        {"Nonexistent", none, CaptureDevice::testPattern(), true},
    };
    for (const Case& c : cases) {
        QString message;
        const auto chosen = choose_device(c.arg, c.devices, &message);
        // Presence is compared first, so the values are only dereferenced when both sides hold
        // one.
        EXPECT_EQ(chosen.has_value(), c.expected.has_value()) << c.arg;
        if (chosen && c.expected) {
            EXPECT_EQ(*chosen, *c.expected) << c.arg;
        }
        EXPECT_EQ(!message.isEmpty(), c.warns) << c.arg;
    }
}

TEST(CaptureDevice, TheListEndsWithTheTestPattern)
{
    const QList<CaptureDevice> devices = list_capture_devices();
    ASSERT_FALSE(devices.isEmpty());
    EXPECT_TRUE(devices.last().isTestPattern());
    EXPECT_EQ(devices.last().name, "Test pattern");
    // Every entry before the trailing test pattern must carry a device path.
    for (qsizetype i = 0; i + 1 < devices.size(); ++i)
        EXPECT_FALSE(devices[i].path.isEmpty());
}
