// The stand-in gamepad library: pads plugged and unplugged from another
// thread reach the registered callbacks and the reads in progress, queued
// events come out in order, axis ranges and read failures are as scripted.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "External/PimClientGamepad/PimClientGamepadStandIn.h"

namespace
{
    using namespace PimGamepad;

    // The counter is atomic because callbacks run on whichever thread plugs or unplugs.
    struct CountingCallback : IGamepadCallback
    {
        std::atomic<int> calls{0};
        void OnDevicesChanged() override { calls++; }
    };

    class PimClientGamepadStandInTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The library state is one static object for the whole process, so whatever an earlier
            // test left would show up here.
            PimGamepadStandIn_Reset();
            ASSERT_TRUE(Gamepad_Create());
            manager = Gamepad_GetManager();
            ASSERT_NE(manager, nullptr);
        }
        // Also frees devices that a failed assertion left open.
        void TearDown() override { PimGamepadStandIn_Reset(); }

        IGamepadDevice* Open(int index)
        {
            GamepadInfo info;
            if (manager->GetDeviceInfo(index, &info) != kGamepadReadOk)
                return nullptr;
            return manager->OpenDevice(&info);
        }

        IGamepadManager* manager = nullptr;
    };
}

TEST_F(PimClientGamepadStandInTest, CreationFollowsTheControlAndDestroyDropsTheManager)
{
    // SetUp has already created the library, and a refused create does not clear that, so the
    // destroy must come first for the last check to hold.
    Gamepad_Destroy();
    EXPECT_EQ(Gamepad_GetManager(), nullptr);
    PimGamepadStandIn_SetCreateResult(false);
    EXPECT_FALSE(Gamepad_Create());
    EXPECT_EQ(Gamepad_GetManager(), nullptr);
}

TEST_F(PimClientGamepadStandInTest, PluggedPadsHaveInfoEventsAndRanges)
{
    GamepadInfo info;
    EXPECT_NE(manager->GetDeviceInfo(0, &info), kGamepadReadOk);
    PimGamepadStandIn_Plug(1, "Pad One");
    ASSERT_EQ(manager->GetDeviceInfo(1, &info), kGamepadReadOk);
    EXPECT_STREQ(info.name, "Pad One");
    IGamepadDevice* device = manager->OpenDevice(&info);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(PimGamepadStandIn_GetOpenDeviceCount(), 1);

    int lo = 0, hi = 0;
    EXPECT_NE(device->GetAxisRange(3, &lo, &hi), kGamepadReadOk);
    PimGamepadStandIn_SetAxisRange(1, 3, -32768, 32767);
    ASSERT_EQ(device->GetAxisRange(3, &lo, &hi), kGamepadReadOk);
    EXPECT_EQ(lo, -32768);
    EXPECT_EQ(hi, 32767);

    GamepadEvent event;
    // Nothing is queued yet, so this read waits out its full time.
    EXPECT_EQ(device->ReadEvent(&event), kGamepadReadNoEvent);
    PimGamepadStandIn_QueueEvent(1, kGamepadEventButton, 4, 1);
    PimGamepadStandIn_QueueEvent(1, kGamepadEventAxis, 2, -7);
    ASSERT_EQ(device->ReadEvent(&event), kGamepadReadOk);
    EXPECT_EQ(event.kind, kGamepadEventButton);
    EXPECT_EQ(event.code, 4);
    ASSERT_EQ(device->ReadEvent(&event), kGamepadReadOk);
    EXPECT_EQ(event.value, -7);
    // One read that timed out plus two that delivered events.
    EXPECT_EQ(PimGamepadStandIn_GetReadCount(1), 3);

    PimGamepadStandIn_FailReads(1);
    EXPECT_EQ(device->ReadEvent(&event), kGamepadReadError);
    manager->ReleaseDevice(device->GetIdentifier());
    EXPECT_EQ(PimGamepadStandIn_GetOpenDeviceCount(), 0);
}

TEST_F(PimClientGamepadStandInTest, UnplugFromAnotherThreadEndsTheReadAndCallsBack)
{
    CountingCallback callback;
    manager->RegisterCallback(&callback);
    PimGamepadStandIn_Plug(0, "Pad");
    // No waiting is needed: Plug runs the callbacks on this thread before it returns.
    EXPECT_EQ(callback.calls.load(), 1);
    IGamepadDevice* device = Open(0);
    ASSERT_NE(device, nullptr);

    std::atomic<int> result{kGamepadReadNoEvent};
    // Each read gives up after a few milliseconds, so the reader loops until the result changes.
    // That makes the outcome the same whether the unplug lands before, between or during reads.
    std::thread reader([&] {
        GamepadEvent event;
        int r;
        while ((r = device->ReadEvent(&event)) == kGamepadReadNoEvent)
        {
        }
        result = r;
    });
    std::thread([] { PimGamepadStandIn_Unplug(0); }).join();
    // The reader must have ended before the device is released below, as releasing deletes it.
    reader.join();
    EXPECT_EQ(result.load(), kGamepadReadGone);
    EXPECT_EQ(callback.calls.load(), 2);

    // A pad plugged again at that index is a new device; the old one stays gone.
    PimGamepadStandIn_Plug(0, "Pad");
    GamepadEvent event;
    // The new pad has its own identifier, so the old device does not match it although the index
    // is the same.
    EXPECT_EQ(device->ReadEvent(&event), kGamepadReadGone);
    manager->ReleaseDevice(device->GetIdentifier());

    manager->UnregisterCallback(&callback);
    EXPECT_EQ(PimGamepadStandIn_GetCallbackCount(), 0);
    PimGamepadStandIn_Unplug(0);
    // Two plugs and one unplug were counted; the last unplug came after the callback was removed.
    EXPECT_EQ(callback.calls.load(), 3);
}
