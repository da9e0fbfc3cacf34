// The player's frame and pause with a VR device: a resume the device
// refuses, the pause the device is told, the run-in-background rule of a
// device that handles focus, and the first scene left to the VR splash.
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/VR/VRPlayerHooks.h"
#include "Runtime/VR/VRTestSupport.h"

// The player's pause is global and outlives a test. It is set back to running in the teardown,
// which also runs after a failed assertion, and before the base fixture takes the VR set-up down.
class VRPlayerLoopTest : public VRTest
{
protected:
    void TearDown() override
    {
        SetPlayerPauseDirectly(kPlayerRunning);
        VRTest::TearDown();
    }
};

// Goes through the real player instead of a recording hook. A pause or resume that takes effect
// reaches the device as "g6:1" or "g6:0"; a refused resume leaves the player paused and sends
// nothing.
TEST_F(VRPlayerLoopTest, TheDeviceIsToldThePauseAndMayRefuseAResume)
{
    ASSERT_NE(GetVRPlayerHooks().setPlayerPause, nullptr) << "the player installs its hooks at start-up";
    StartTestHMD();
    SetPlayerPause(kPlayerPaused, false);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"g6:1"}));
    SetPlayerPause(kPlayerRunning, false);
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"g6:0"}));

    Control().lostFocus = true;
    Device()->ProcessFocus();   // the device pauses the player through its hook
    SetPlayerPause(kPlayerPaused, false);
    TakeEvents();
    SetPlayerPause(kPlayerRunning, false);
    EXPECT_EQ(GetPlayerPause(), kPlayerPaused) << "no resume while the device holds the focus";
    EXPECT_TRUE(TakeEvents().empty());
    Control().lostFocus = false;
    Device()->ProcessFocus();
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning) << "the device resumes the player when focus is back";
}

// The setting is off, yet a started device that handles focus itself makes the effective answer
// true. While it is there, a script's attempt to change the setting has no effect.
TEST_F(VRPlayerLoopTest, ADeviceHandlingFocusKeepsThePlayerRunningInTheBackground)
{
    EXPECT_FALSE(GetPlayerShouldRunInBackground());
    StartTestHMD();
    EXPECT_TRUE(GetPlayerShouldRunInBackground());
    SetPlayerSettingsRunInBackground(true);
    EXPECT_FALSE(m_PlayerSettings->runInBackground) << "the setting is left alone";
}

TEST_F(VRPlayerLoopTest, WithASplashImageTheFirstSceneWaitsForTheVRSplash)
{
    void* memory = operator new(sizeof(Texture2D), kMemBaseObject, 16, __FILE__, __LINE__);
    Texture2D* image = ::new (memory) Texture2D(kMemBaseObject, kCreateObjectDefault);
    AllocateAndAssignInstanceID(image);
    // The setting refers to the image as an object reference, so the image needs its instance ID
    // before this.
    m_PlayerSettings->m_VirtualRealitySplashScreen = image;
    EnableDevices({"TestHMD"});
    VRDeviceNames names;
    VRModule::GetEnabledVRDevices(names);
    // Created without initialising, as before graphics start-up; loading the first scene then
    // initialises and starts it.
    Module().CreateVRModule(names, false);
    PlayerLoadFirstScene();
    ASSERT_NE(Device(), nullptr);
    EXPECT_TRUE(Device()->GetEnabled()) << "started by the first scene's pre-awake hook";
    EXPECT_NE(Device()->GetSplashScreen(), nullptr) << "the splash, not the scene";
    // The setting is cleared and the device with its splash destroyed before the image goes, so
    // neither is left referring to a deleted texture.
    m_PlayerSettings->m_VirtualRealitySplashScreen = PPtr<Object>();
    Module().DestroyVRDevice();
    DestroySingleObject(image);
}
