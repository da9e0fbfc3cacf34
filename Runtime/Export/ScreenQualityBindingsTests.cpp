// Screen and QualitySettings from C#, over the real runtime: the screen
// rows against the TV's own screen manager (its 60 Hz, its empty resolution
// list, its ignored timeout), full-screen requests compared with the
// pending one, the orientation bits; every quality setter's clamp on the
// current level only, level changes with their clamp and preference, the
// frame queue's clamp on its way to the device and the colour spaces.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/ScreenManagerLYR.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Export/ScreenQualityBindings.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    const char kScreenQualityScripts[] = "ScreenQualityScripts";

    // The vector holds only addresses, so the values behind them must stay alive until the call
    // returns.
    std::string CallScreenScript(const char* method, std::vector<void*> args = {})
    {
        return ScriptApiTest::CallScriptString(kScreenQualityScripts, method, std::move(args));
    }
    // A managed string is passed as the object itself, whereas ints, floats and bools are passed
    // by address.
    void* ScreenText(const char* text) { return mono_string_new(mono_domain_get(), text); }

    // The TV's screen manager at 640 x 360 for the test; its size preferences
    // and the previous screen manager are put back.
    class ScreenBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            // The order matters: the old manager is released first, and the TV's creator is
            // registered before InitScreenManager makes the new one.
            ReleaseScreenManager();
            RegisterScreenManagerLYR();
            InitScreenManager();
            // Applied at once, so a test starts from a known size and not from a request still
            // waiting.
            GetScreenManager().SetResolutionImmediate(640, 360, true, 0);
        }
        void TearDown() override
        {
            ReleaseScreenManager();
            // Clearing the creator before the second InitScreenManager keeps the TV's manager from
            // being made again for later tests.
            SetScreenManagerCreator(nullptr);
            InitScreenManager();
            for (const char* key : {"Screenmanager Resolution Width", "Screenmanager Resolution Height", "Screenmanager Is Fullscreen mode"})
                PlayerPrefs::DeleteKey(key);
        }
    };
}

TEST_F(ScreenBindingsTest, TheScreenAnswersAsTheTVsScreenManager)
{
    // The current resolution is reported in full although the list of resolutions is empty.
    EXPECT_EQ("640x360 current 640x360@60 resolutions 0 dpi 0 full True orientation LandscapeLeft timeout 0->0", CallScreenScript("DescribeScreen"));
    // A resolution request waits for the screen manager, which applies it.
    int width = 800, height = 450;
    ScriptApiTest::CallScript(kScreenQualityScripts, "RequestResolution", {&width, &height});
    // Still the old width straight after the script call; the size changes only with
    // SetRequestedResolution, which the test calls in place of the player's own loop and which
    // returns true here because a request was waiting.
    EXPECT_EQ(640, GetScreenManager().GetWidth());
    EXPECT_TRUE(GetScreenManager().SetRequestedResolution());
    EXPECT_EQ(800, GetScreenManager().GetWidth());
    EXPECT_EQ(450, GetScreenManager().GetHeight());
}

TEST_F(ScreenBindingsTest, FullScreenRequestsAreComparedWithThePendingOne)
{
    // The TV's screen is full screen; -1 is no request.
    struct Case
    {
        std::vector<bool> calls;
        int pending;
    };
    // Example for false then true: the applied state is true, so the first call leaves 0 pending;
    // the second differs from that 0 and leaves 1. The request is replaced, not withdrawn, so the
    // result is 1 and not -1.
    const Case cases[] = {
        {{true}, -1},              // the applied state: no request
        {{false}, 0},
        {{false, false}, 0},       // the second call sees the pending request
        {{false, true}, 1},        // compared with the pending 0, not the applied true
        {{false, true, true}, 1},
    };
    for (const Case& c : cases)
    {
        // A new manager drops the request left by the previous case. The creator registered in
        // SetUp is still in place, so it is again the TV's.
        ReleaseScreenManager();
        InitScreenManager();
        SCOPED_TRACE(testing::Message() << c.calls.size() << " calls, last " << c.calls.back());
        for (bool value : c.calls)
        {
            bool argument = value;
            ScriptApiTest::CallScript(kScreenQualityScripts, "SetFullScreen", {&argument});
        }
        EXPECT_EQ(c.pending, GetScreenManager().GetRequestedFullscreen());
        EXPECT_TRUE(GetScreenManager().IsFullScreen()) << "nothing is applied by the call";
    }
}

TEST_F(ScreenBindingsTest, EachAutorotationFlagIsItsOwnBit)
{
    // The flags are listed in bit order 1, 2, 4, 8 and all of them together make 15. Clearing 4
    // turns the third flag off and leaves 15 - 4 = 11; clearing 0 leaves the full mask.
    const struct
    {
        int cleared;
        const char* flags;
        int mask;
    } cases[] = {
        {1, "False True True True", 14}, {2, "True False True True", 13}, {4, "True True False True", 11}, {8, "True True True False", 7}, {0, "True True True True", 15},
    };
    for (const auto& c : cases)
    {
        int cleared = c.cleared;
        // The TV's screen ignores orientation requests.
        EXPECT_EQ(std::string(c.flags) + " LandscapeLeft", CallScreenScript("SetAutorotation", {&cleared}));
        // The mask is checked natively too, so a getter and a setter that agreed on the wrong bit
        // would still fail.
        EXPECT_EQ(c.mask, GetScreenManager().GetEnabledOrientations());
    }
}

namespace
{
    // A fresh six-level quality settings object as the current one; what
    // applying a level changes (texture limits, LOD values, the preference,
    // the device's frame queue, the colour space) is put back.
    class QualitySettingsBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            // Stays null when no device was set, and TearDown hands that null back in the same
            // way.
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            // The test's device has to be current before its frame queue is read below, because
            // TearDown restores that number on this same device.
            SetGfxDevice(&m_Device);
            // Removed before the settings object exists, so a level stored by an earlier test
            // can't influence this one.
            PlayerPrefs::DeleteKey(kPreference);
            // The global values are saved before the quality object is made, as applying a level
            // overwrites them.
            m_SavedAniso = Texture::GetAnisoLimit();
            m_SavedMasterLimit = Texture::GetMasterTextureLimit();
            m_SavedLODBias = GetLODGroupManager().GetLODBias();
            m_SavedMaximumLOD = GetLODGroupManager().GetMaximumLOD();
            m_SavedQueue = GetGfxDevice().GetMaxBufferedFrames();
            m_Quality = ProduceForTests<QualitySettings>();
            m_Slot = new ManagerSlotScope(ManagerContext::kQualitySettings, m_Quality);
        }
        void TearDown() override
        {
            // The slot goes first, so the manager context no longer refers to the quality object
            // when that is destroyed.
            delete m_Slot;
            DestroySingleObject(m_Quality);
            Texture::SetAnisoLimit(m_SavedAniso);
            Texture::SetMasterTextureLimit(m_SavedMasterLimit, false);
            GetLODGroupManager().SetLODBias(m_SavedLODBias);
            GetLODGroupManager().SetMaximumLOD(m_SavedMaximumLOD);
            GetGfxDevice().SetMaxBufferedFrames(m_SavedQueue);
            PlayerPrefs::DeleteKey(kPreference);
            // Last, because the queue limit above still belongs to the test's device. That device
            // is a member of the fixture, so it must not stay current once the fixture is gone.
            SetGfxDevice(m_PreviousDevice);
        }
        // Every property travels as a float, whatever its real type, and the answer is the text
        // read back after the set.
        std::string SetAndGet(const char* property, float value) { return CallScreenScript("SetAndGetQuality", {ScreenText(property), &value}); }
        // The index matters only to the ways that take one; "up" and "down" move from the current
        // level.
        int ChangeLevel(const char* how, int index = 0) { return ScriptApiTest::CallScriptValue<int>(kScreenQualityScripts, "ChangeLevel", {ScreenText(how), &index}); }

        // Must be the key under which the quality settings store the level, since the level test
        // reads it back by this name.
        static constexpr const char* kPreference = "KorviGraphicsQuality";
        QualitySettings* m_Quality = nullptr;

    private:
        GfxDeviceNull m_Device;
        GfxDevice* m_PreviousDevice = nullptr;
        ManagerSlotScope* m_Slot = nullptr;
        Texture::AnisotropicFiltering m_SavedAniso = Texture::kAnisoDisable;
        int m_SavedMasterLimit = 0;
        float m_SavedLODBias = 0;
        int m_SavedMaximumLOD = 0;
        int m_SavedQueue = 0;
    };
}

TEST_F(QualitySettingsBindingsTest, EachSetterStoresItsClampedValueOnTheCurrentLevelOnly)
{
    // Cascades come out as 1, 2 or 4: 3 drops to 2, 0 rises to 1 and 9 falls to 4. The upload time
    // slice is held to 1 to 33 and the buffer size to 2 to 512, while a pixel light count of -2 is
    // stored as given.
    const struct
    {
        const char* property;
        float value;
        const char* read;
    } cases[] = {
        {"pixelLightCount", 7, "7"},          {"pixelLightCount", -2, "-2"},
        {"shadowProjection", 5, "1"},         {"shadowProjection", -1, "0"},
        {"shadowCascades", 3, "2"},           {"shadowCascades", 0, "1"},          {"shadowCascades", 9, "4"},   {"shadowCascades", 2, "2"},
        {"shadowDistance", -3.5f, "0"},       {"shadowDistance", 40, "40"},
        {"shadowResolution", 7, "3"},         {"shadowResolution", -4, "0"},
        {"shadowNearPlaneOffset", -1, "0"},   {"shadowNearPlaneOffset", 2.5f, "2.5"},
        {"shadowCascade2Split", 1.5f, "1"},   {"shadowCascade2Split", -0.5f, "0"}, {"shadowCascade2Split", 0.25f, "0.25"},
        {"masterTextureLimit", 1, "1"},       {"anisotropicFiltering", 2, "2"},    {"lodBias", 0.5f, "0.5"},
        {"maximumLODLevel", 2, "2"},          {"particleRaycastBudget", 64, "64"},  {"blendWeights", 1, "1"},
        {"softVegetation", 0, "False"},       {"realtimeReflectionProbes", 0, "False"}, {"billboardsFaceCameraPosition", 0, "False"},
        {"vSyncCount", 2, "2"},               {"antiAliasing", 4, "4"},
        {"asyncUploadTimeSlice", 0, "1"},     {"asyncUploadTimeSlice", 40, "33"},  {"asyncUploadTimeSlice", 5, "5"},
        {"asyncUploadBufferSize", 1024, "512"}, {"asyncUploadBufferSize", 1, "2"}, {"asyncUploadBufferSize", 16, "16"},
    };
    const int current = m_Quality->GetCurrentIndex();
    // A copy, not a reference, so that it still holds the values from before the setters ran.
    const QualitySettings::QualitySetting other = m_Quality->GetQualitySettings()[0];
    // Level 0 serves as the untouched level, which works only while another level is current.
    ASSERT_NE(0, current);
    for (const auto& c : cases)
        EXPECT_EQ(c.read, SetAndGet(c.property, c.value)) << c.property << " = " << c.value;
    // Each component is clamped to 0 to 1 on its own: -0.2 becomes 0, 0.5 stays and 1.7 becomes 1.
    float x = -0.2f, y = 0.5f, z = 1.7f;
    EXPECT_EQ("0 0.5 1", CallScreenScript("SetCascade4Split", {&x, &y, &z}));
    const Vector3f split = m_Quality->GetCurrent().shadowCascade4Split;
    EXPECT_EQ(Vector3f(0, 0.5f, 1), split);
    // The other levels keep what they had.
    const QualitySettings::QualitySetting& after = m_Quality->GetQualitySettings()[0];
    // These three fields were among those set on the current level above, so a setter that wrote
    // to all levels would show here.
    EXPECT_EQ(other.shadowCascades, after.shadowCascades);
    EXPECT_EQ(other.pixelLightCount, after.pixelLightCount);
    EXPECT_EQ(other.asyncUploadBufferSize, after.asyncUploadBufferSize);
    EXPECT_EQ(current, m_Quality->GetCurrentIndex());
}

TEST_F(QualitySettingsBindingsTest, LevelChangesClampTheIndexAndKeepItInThePreference)
{
    EXPECT_EQ("Fastest Fast Simple Good Beautiful Fantastic", CallScreenScript("Names"));
    // The rows form one sequence, each starting from the level the last one left. With six levels
    // the highest index is 5, so 99 ends there and "up" stays there; -3 ends at 0 and "down" stays
    // there. The last row leaves level 2 current, which the check after the loop needs.
    const struct
    {
        const char* how;
        int index;
        int level;
    } cases[] = {
        {"apply", 99, 5}, {"up", 0, 5}, {"down", 0, 4}, {"set", -3, 0}, {"down", 0, 0}, {"up", 0, 1}, {"current", 3, 3}, {"set", 2, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.how << " " << c.index);
        // Written again even when the clamp keeps the level.
        PlayerPrefs::DeleteKey(kPreference);
        // The script packs two level numbers into one int, so level 5 is expected as 505 and a
        // disagreement between the two shows up.
        EXPECT_EQ(c.level * 100 + c.level, ChangeLevel(c.how, c.index));
        // The default of -1 is no valid level, so a preference that wasn't written fails even for
        // level 0.
        EXPECT_EQ(c.level, PlayerPrefs::GetInt(kPreference, -1));
    }
    // A changed value of level 2 is still there after a visit to level 3.
    EXPECT_EQ("9", SetAndGet("pixelLightCount", 9));
    ChangeLevel("set", 3);
    // Makes sure level 3 has a value of its own; otherwise finding 9 again at level 2 would prove
    // nothing.
    EXPECT_NE(9, m_Quality->GetCurrent().pixelLightCount);
    ChangeLevel("set", 2);
    EXPECT_EQ(9, m_Quality->GetCurrent().pixelLightCount);
}

TEST_F(QualitySettingsBindingsTest, TheFrameQueueIsClampedOnItsWayToTheDeviceAndTheColourSpacesFollowTheCaps)
{
    const struct
    {
        int value;
        int device;
    } cases[] = {{-5, -1}, {-1, -1}, {0, 0}, {3, 3}, {10, 10}, {25, 10}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(std::to_string(c.device), SetAndGet("maxQueuedFrames", static_cast<float>(c.value))) << c.value;
        // The text above is what C# reads back; this checks the number that reached the device.
        EXPECT_EQ(c.device, GetGfxDevice().GetMaxBufferedFrames());
    }

    PlayerSettings* settings = ProduceForTests<PlayerSettings>();
    {
        // The inner block ends the slot before the settings object is destroyed below.
        ManagerSlotScope slot(ManagerContext::kPlayerSettings, settings);
        settings->SetDesiredColorSpace(kLinearColorSpace);
        // The caps are shared by the whole process, so the flag is saved here and put back after
        // both checks.
        const bool savedSRGB = GetGraphicsCaps().hasSRGBReadWrite;
        GetGraphicsCaps().hasSRGBReadWrite = true;
        EXPECT_EQ("Linear Linear", CallScreenScript("ColorSpaces"));
        GetGraphicsCaps().hasSRGBReadWrite = false;
        // The first word is the desired space, which stays Linear; only the active one falls back
        // when the flag is off.
        EXPECT_EQ("Linear Gamma", CallScreenScript("ColorSpaces"));
        GetGraphicsCaps().hasSRGBReadWrite = savedSRGB;
    }
    DestroySingleObject(settings);
}
