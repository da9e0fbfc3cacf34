// The anti-aliasing level choice: the budget at several memory sizes (by
// where the halving stops), the refusals, and sizes whose byte count would
// wrap 32 bits. Caps and the VR device are put back after each test.
#include <gtest/gtest.h>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Graphics/Mesh/FSAALevel.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    class FSAALevelTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_SavedVR = GetIVRDevice();
            SetIVRDevice(nullptr);
            GetGraphicsCaps().hasMultiSample = true;
        }
        void TearDown() override { SetIVRDevice(m_SavedVR); }

        ScopedGraphicsCaps m_Caps;
        IVRDevice* m_SavedVR = nullptr;
    };

    class MSAADisablingVRDevice : public RecordingVRDevice
    {
    public:
        bool GetDisableBackBufferMSAA() override { return disable; }
        bool disable = true;
    };
}

TEST_F(FSAALevelTest, SampleCountHalvesUntilTheTargetFitsTheBudgetOfTheMemory)
{
    // 1024 x 1024 pixels of 4 + 4 * s bytes are 4 + 4 * s MiB, i.e.
    // 4096 * (1 + s) KiB; fitting means staying below the budget.
    struct Case
    {
        float memoryMB;
        int width, height, samples;
        int expected;
    };
    const Case cases[] = {
        // 512 MiB: 256 MiB budget. 8 samples take 36 MiB.
        {512, 1024, 1024, 8, 8},
        {512, 4096, 2048, 8, 4},  // 8 x 36 = 288 MiB is over, 4 x ... 160 MiB fits
        // 64 MiB: 32 MiB budget. 8 samples (36 MiB) are over, 4 (20 MiB) fit.
        {64, 1024, 1024, 8, 4},
        {64, 1024, 1024, 4, 4},
        // 24 MiB: 8 MiB (24 - 16) budget, so 1 sample (8 MiB) is already too much.
        {24, 1024, 1024, 8, 0},
        {24, 512, 512, 8, 4},     // 9 MiB / 4 is over, 5 MiB / 4 fits
        {24, 512, 512, 16, 4},
        // Never fits: the halving stops at one sample, which means none.
        {512, 16384, 16384, 8, 0},
        {512, 16, 16, 1, 0},
        {512, 16, 16, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.memoryMB << " MiB, " << c.width << "x" << c.height << ", " << c.samples);
        GetGraphicsCaps().videoMemoryMB = c.memoryMB;
        EXPECT_EQ(c.expected, ChooseSuitableFSAALevel(c.width, c.height, 4, 4, 0, c.samples));
    }
}

TEST_F(FSAALevelTest, BothPerSampleCountsScaleWithTheSamplesAndTheResolvedOneDoesNot)
{
    GetGraphicsCaps().videoMemoryMB = 64; // 32 MiB budget
    // 1024 x 1024: resolved 24 bytes plus 2 samples of 2 + 2 bytes are 32
    // MiB, which is not below the budget; one byte less is.
    EXPECT_EQ(0, ChooseSuitableFSAALevel(1024, 1024, 2, 24, 2, 2));
    EXPECT_EQ(2, ChooseSuitableFSAALevel(1024, 1024, 2, 23, 2, 2));
    EXPECT_EQ(2, ChooseSuitableFSAALevel(1024, 1024, 3, 23, 0, 2));
    EXPECT_EQ(0, ChooseSuitableFSAALevel(1024, 1024, 0, 23, 5, 2));
}

TEST_F(FSAALevelTest, SizesPast32BitsAreNeverTakenForSmallOnes)
{
    // 65536 x 65536 x 144 bytes wraps 32 bits to nothing, and the largest
    // sizes even 64 bits: such a target never fits.
    GetGraphicsCaps().videoMemoryMB = 1.0e6F;
    EXPECT_EQ(0, ChooseSuitableFSAALevel(65536, 65536, 16, 16, 0, 8));
    EXPECT_EQ(0, ChooseSuitableFSAALevel(2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 8));
}

TEST_F(FSAALevelTest, NoMultisamplingWithoutDeviceSupportOrWhenVRTurnsItOff)
{
    GetGraphicsCaps().videoMemoryMB = 512;
    ASSERT_EQ(8, ChooseSuitableFSAALevel(64, 64, 4, 4, 0, 8));
    GetGraphicsCaps().hasMultiSample = false;
    EXPECT_EQ(0, ChooseSuitableFSAALevel(64, 64, 4, 4, 0, 8));
    GetGraphicsCaps().hasMultiSample = true;

    MSAADisablingVRDevice vr;
    SetIVRDevice(&vr);
    EXPECT_EQ(0, ChooseSuitableFSAALevel(64, 64, 4, 4, 0, 8));
    vr.disable = false;
    EXPECT_EQ(8, ChooseSuitableFSAALevel(64, 64, 4, 4, 0, 8));
}
