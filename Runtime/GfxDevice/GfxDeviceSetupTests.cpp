// Device creation: the arrangement decision, the device pointers and their
// owner thread, and what InitializeGfxDevice and DestroyGfxDevice touch.
// Devices are the recording null device behind the creation seams.
#include <gtest/gtest.h>
#include <thread>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Graphics/TextureReloading.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    // What the client factory was last asked for. SetUp clears both values, so a test sees only
    // its own creations.
    unsigned int s_ClientFlags = 0;
    int s_ClientCalls = 0;
    // Stands for the threaded client: it records the flags and sets the threading mode, which
    // CreateClientGfxDevice leaves to the factory, but hands back a recording null device.
    GfxDevice* RecordingClientFactory(GfxDeviceRenderer renderer, unsigned int flags)
    {
        s_ClientFlags = flags;
        s_ClientCalls++;
        SetGfxThreadingMode((flags & kGfxCreateFlagThreaded) ? kGfxThreadingModeThreaded : kGfxThreadingModeNonThreaded);
        return CreateNullGfxDevice(renderer, flags);
    }

    // Not cleared by SetUp; the test that registers the callback resets it itself.
    int s_BeforeGraphics = 0;
    void CountBeforeGraphics() { s_BeforeGraphics++; }

    // The current device, the client factory, the processor override and the threading mode are
    // process-wide, so TearDown puts them back to keep one test from deciding the next one's
    // result.
    struct GfxDeviceSetupTest : public ::testing::Test
    {
        void SetUp() override
        {
            if (IsGfxDevice())
                DestroyGfxDevice();
            s_ClientCalls = 0;
            s_ClientFlags = 0;
        }
        void TearDown() override
        {
            if (IsGfxDevice())
                DestroyGfxDevice();
            SetClientGfxDeviceFactory(nullptr);
            systeminfo::SetProcessorCountOverride(0);
            SetGfxThreadingMode(kGfxThreadingModeDirect);
        }
    };
}

TEST(GfxDeviceArrangement, TheSettingAndTheMachineChooseDirectThreadedOrSingleThreaded)
{
    // In the second case the setting alone decides, whatever the human and the processor count
    // say. The last two give 0 because one of the two conditions for threading is missing: a
    // second processor, then a human.
    struct Case { bool haveSettings; bool mtSetting; bool human; int cpus; unsigned int flags; };
    const Case cases[] = {
        { true, false, true, 8, kGfxCreateFlagDirect },
        { true, false, false, 1, kGfxCreateFlagDirect },
        { true, true, true, 2, kGfxCreateFlagThreaded },
        { false, false, true, 4, kGfxCreateFlagThreaded },   // no settings: as if on
        { true, true, true, 1, 0 },
        { true, true, false, 8, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetGfxDeviceArrangementFlags(c.haveSettings, c.mtSetting, c.human, c.cpus), c.flags)
            << c.haveSettings << c.mtSetting << c.human << c.cpus;
}

TEST_F(GfxDeviceSetupTest, AClientGetsTheThreadedBitOnSeveralProcessorsAndModeTwoOnOne)
{
    // The factory is used in both rounds. With one processor the flags merely lack the threaded
    // bit, and the factory answers with the non-threaded mode.
    SetClientGfxDeviceFactory(RecordingClientFactory);
    // Fixes the processor count so the outcome does not depend on the test machine. The threaded
    // bit also needs IsHumanControllingUs to be true in the test process.
    systeminfo::SetProcessorCountOverride(4);
    ASSERT_NE(InitializeGfxDevice(0), nullptr);
    EXPECT_EQ(s_ClientFlags & kGfxCreateFlagThreaded, static_cast<unsigned>(kGfxCreateFlagThreaded));
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    DestroyGfxDevice();

    systeminfo::SetProcessorCountOverride(1);
    ASSERT_NE(InitializeGfxDevice(0), nullptr);
    EXPECT_EQ(s_ClientFlags & kGfxCreateFlagThreaded, 0u);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeNonThreaded);
}

TEST_F(GfxDeviceSetupTest, WithoutAClientTheRealDeviceIsMadeDirectly)
{
    // With no factory set, the request goes through CreateRealGfxDevice to the null device. No
    // separate real device is set either, so one object answers as both current and real.
    GfxDevice* device = InitializeGfxDevice(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(&GetGfxDevice(), device);
    EXPECT_EQ(&GetRealGfxDevice(), device);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
    EXPECT_EQ(device->GetRenderer(), kGfxRendererNull);
    EXPECT_NE(GetNullGfxDevice(), nullptr);
    EXPECT_TRUE(TextureIdMap::IsInitialized());
}

TEST_F(GfxDeviceSetupTest, RealDevicesExistOnlyForTheGLRenderers)
{
    for (GfxDeviceRenderer r : { kGfxRendererOpenGLES20, kGfxRendererOpenGLES3x, kGfxRendererOpenGLCore })
    {
        GfxDevice* device = CreateRealGfxDevice(r, false);
        ASSERT_NE(device, nullptr) << r;
        // CreateRealGfxDevice does not make its result current, so DestroyGfxDevice would not find
        // it and the test deletes it directly.
        delete device;
    }
    // Both values lie outside the GL family, and forceRef makes no difference to the refusal.
    EXPECT_EQ(CreateRealGfxDevice(kGfxRendererNull, true), nullptr);
    EXPECT_EQ(CreateRealGfxDevice(static_cast<GfxDeviceRenderer>(9), false), nullptr);
}

TEST_F(GfxDeviceSetupTest, ASecondaryDeviceLeavesTheCurrentDeviceMapsAndCallbacksAlone)
{
    GfxDevice* main = InitializeGfxDevice(0);
    ASSERT_NE(main, nullptr);
    // A marker entry: looking it up after the secondary device is made shows whether the map was
    // left alone.
    TextureIdMap::UpdateTexture(TextureID(5), 55);
    // Registered after the main device exists, so its own initialization is not counted.
    GlobalCallbacks::Get().beforeInitializeEngineGraphics.Register(CountBeforeGraphics);
    s_BeforeGraphics = 0;
    const int mapInits = GetTextureReloadingCounts().mapInitialize;

    GfxDevice* secondary = InitializeGfxDevice(kGfxCreateFlagSecondary);
    ASSERT_NE(secondary, nullptr);
    EXPECT_EQ(&GetGfxDevice(), main);
    EXPECT_EQ(TextureIdMap::QueryNativeTexture(TextureID(5)), 55);
    EXPECT_EQ(s_BeforeGraphics, 0);
    EXPECT_EQ(GetTextureReloadingCounts().mapInitialize, mapInits);
    // Deleted directly, since DestroyGfxDevice would delete the main device instead.
    delete secondary;

    DestroyGfxDevice();
    InitializeGfxDevice(0);  // a main device runs the callbacks
    EXPECT_EQ(s_BeforeGraphics, 1);
    // The callback list outlives the test, so the counter has to be taken out again.
    GlobalCallbacks::Get().beforeInitializeEngineGraphics.Unregister(CountBeforeGraphics);
}

TEST_F(GfxDeviceSetupTest, DestroyingTwiceDoesNothingTheSecondTime)
{
    ASSERT_NE(InitializeGfxDevice(0), nullptr);
    // These counts run on through the whole process, so the test compares against the values
    // before the first destroy. The second destroy returns at the null check and adds nothing.
    const int capsCleanups = GetGraphicsCaps().GetCleanupCount();
    const int mapCleanups = GetTextureReloadingCounts().mapCleanup;
    DestroyGfxDevice();
    EXPECT_FALSE(IsGfxDevice());
    EXPECT_FALSE(TextureIdMap::IsInitialized());
    EXPECT_EQ(GetGraphicsCaps().GetCleanupCount(), capsCleanups + 1);
    DestroyGfxDevice();
    EXPECT_EQ(GetGraphicsCaps().GetCleanupCount(), capsCleanups + 1);
    EXPECT_EQ(GetTextureReloadingCounts().mapCleanup, mapCleanups + 1);
}

TEST_F(GfxDeviceSetupTest, ThreadOwnershipHoldsEverywhereUntilARealDeviceIsSet)
{
    bool otherThread = false;
    // Joined at once, so the write to otherThread is complete before it is read.
    std::thread([&] { otherThread = IsRealGfxDeviceThreadOwner(); }).join();
    EXPECT_TRUE(otherThread);

    GfxDeviceNull real;
    SetRealGfxDevice(&real);
    EXPECT_TRUE(IsRealGfxDeviceThreadOwner());
    std::thread([&] { otherThread = IsRealGfxDeviceThreadOwner(); }).join();
    EXPECT_FALSE(otherThread);
    // Only one owner id is kept: when another thread claims ownership, the test thread loses it.
    std::thread([&] {
        SetRealGfxDeviceThreadOwnership();
        otherThread = IsRealGfxDeviceThreadOwner();
    }).join();
    EXPECT_TRUE(otherThread);
    EXPECT_FALSE(IsRealGfxDeviceThreadOwner());
    // The device lives on the stack, so the global pointer must let go of it before the test
    // returns.
    SetRealGfxDevice(nullptr);
}
