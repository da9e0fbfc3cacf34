// The stand-in host library: what the controls set is what the entry points
// report, every call is logged in order, and sensor blocks are counted when freed.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "External/Zorbex/ZorbexStandIn.h"

namespace
{
    std::string CallLog()
    {
        const int length = ZorbexStandIn_CopyCallLog(nullptr, 0);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        ZorbexStandIn_CopyCallLog(&text[0], length + 1);
        text.resize(static_cast<size_t>(length));
        return text;
    }

    class ZorbexStandInTest : public testing::Test
    {
    protected:
        void SetUp() override { ZorbexStandIn_Reset(); }
        void TearDown() override { ZorbexStandIn_Reset(); }
    };
}

TEST_F(ZorbexStandInTest, VersionAndEventManagerFollowTheControlsAndEveryCallIsLogged)
{
    EXPECT_EQ(Get_Zorbex_Platform_Version(), 1100u);
    ZorbexStandIn_SetPlatformVersion(1000);
    EXPECT_EQ(Get_Zorbex_Platform_Version(), 1000u);
    Set_USE_ZX_Pfm_VER(1001);
    EXPECT_EQ(ZorbexStandIn_GetAnnouncedVersion(), 1001u);

    ZorbexEventManager::IZXEventManager* manager = ZorbexEventManager::IZXEventManager::ZX_GetInstance();
    ASSERT_NE(manager, nullptr);
    ZorbexStandIn_SetEventManagerAvailable(false);
    EXPECT_EQ(ZorbexEventManager::IZXEventManager::ZX_GetInstance(), nullptr);

    // The controls used in between leave no lines, and the lookup that returned null is logged
    // like the one that succeeded.
    EXPECT_EQ(CallLog(),
              "Get_Zorbex_Platform_Version()\n"
              "Get_Zorbex_Platform_Version()\n"
              "Set_USE_ZX_Pfm_VER(1001)\n"
              "IZXEventManager::ZX_GetInstance()\n"
              "IZXEventManager::ZX_GetInstance()\n");
}

TEST_F(ZorbexStandInTest, SupportedKindsDecideTheRemoteAndEnablingIsTracked)
{
    ZorbexEventManager::IZXEventManager* manager = ZorbexEventManager::IZXEventManager::ZX_GetInstance();
    const int motionRemote[] = {kZXEventPointer, kZXEventAccelerometer, kZXEventGyroscope};
    // The manager was fetched before this change, yet must answer by the new set, because it looks
    // the kinds up at each call.
    ZorbexStandIn_SetSupportedEvents(motionRemote, 3);
    EXPECT_TRUE(manager->IsEventSupported(kZXEventAccelerometer));
    EXPECT_TRUE(manager->IsEventSupported(kZXEventGyroscope));
    EXPECT_FALSE(manager->IsEventSupported(kZXEventTouchPad));

    manager->EnableEvent(kZXEventPointer);
    manager->ActivatePointer();
    EXPECT_TRUE(ZorbexStandIn_IsEventEnabled(kZXEventPointer));
    manager->DisableEvent(kZXEventPointer);
    EXPECT_FALSE(ZorbexStandIn_IsEventEnabled(kZXEventPointer));
    // Searches for a run of lines instead of comparing the whole log, which also holds the earlier
    // lookup and support queries.
    EXPECT_NE(CallLog().find("EnableEvent(3)\nActivatePointer()\nDisableEvent(3)\n"), std::string::npos);
}

TEST_F(ZorbexStandInTest, GestureAndDeviceInformation)
{
    ZorbexStandIn_SetGestureStatus(1);
    ZorbexGestureRecognition::IZXGestureRecognition* gesture = ZorbexGestureRecognition::IZXGestureRecognition::GetInstance();
    // A value the control was not given, so the check below passes only if the call really wrote
    // to it.
    int status = -5;
    gesture->GetGestureStatus(&status);
    gesture->ReleaseInstance();
    EXPECT_EQ(status, 1);

    ZorbexStandIn_SetDeviceInfo("12:00", "user-7", "device-9", 3);
    ZorbexOpenAPI::IZXOpenAPI* api = ZorbexOpenAPI::IZXOpenAPI::GetInstance();
    // Each string is compared before the next getter runs, because the getters share one buffer.
    EXPECT_STREQ(api->GetTimeOnTV(), "12:00");
    EXPECT_STREQ(api->GetUid(), "user-7");
    EXPECT_STREQ(api->GetDUid(), "device-9");
    EXPECT_EQ(api->GetServerType(), 3);
}

TEST_F(ZorbexStandInTest, OnlyBlocksHandedOutAreFreedAndCounted)
{
    void* first = ZorbexStandIn_AllocateUserEvent(12);
    void* second = ZorbexStandIn_AllocateUserEvent(16);
    EXPECT_EQ(ZorbexStandIn_GetLiveUserEventCount(), 2);
    ZX_FreeUserEvent(first);
    ZX_FreeUserEvent(nullptr);
    // The address of a local variable was never handed out, so it must be ignored; passing it to
    // free would be undefined behaviour.
    int notOurs = 0;
    ZX_FreeUserEvent(&notOurs);
    // Three calls so far, but only the one for first counts; null and the foreign address change
    // neither number.
    EXPECT_EQ(ZorbexStandIn_GetFreeCount(), 1);
    EXPECT_EQ(ZorbexStandIn_GetLiveUserEventCount(), 1);
    ZX_FreeUserEvent(second);
    EXPECT_EQ(ZorbexStandIn_GetFreeCount(), 2);
    EXPECT_EQ(ZorbexStandIn_GetLiveUserEventCount(), 0);
}

TEST_F(ZorbexStandInTest, CallLogCopyIsAlwaysTerminated)
{
    Get_Zorbex_Platform_Version();
    char small[8];
    // Filled with a visible character, so that a terminator found later must come from the copy.
    memset(small, 'x', sizeof(small));
    const int length = ZorbexStandIn_CopyCallLog(small, sizeof(small));
    EXPECT_EQ(length, static_cast<int>(strlen("Get_Zorbex_Platform_Version()\n")));
    // Seven characters fit beside the terminator, while the length above is still that of the full
    // line.
    EXPECT_STREQ(small, "Get_Zor");
    EXPECT_EQ(small[7], '\0');
}
