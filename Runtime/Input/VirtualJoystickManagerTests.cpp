// Virtual joysticks over a scripted list of physical joysticks and a clock
// the test moves: indexes follow the physical ones, and the physical list is
// read again only after a second.
#include <gtest/gtest.h>
#include "Runtime/Input/VirtualJoystickManager.h"

namespace
{
    // The manager takes plain function pointers, which carry no state, so the list and the clock
    // they report live at namespace scope.
    std::vector<std::string> s_TestPhysicalJoysticks;
    double s_TestJoystickClock = 0.0;

    void TestPhysicalJoystickNames(std::vector<std::string>& names)
    {
        names = s_TestPhysicalJoysticks;
    }
    double TestJoystickClock()
    {
        return s_TestJoystickClock;
    }

    struct VirtualJoystickFixture : testing::Test
    {
        void SetUp() override
        {
            // Both are set again for each test, since they outlive the fixture and its manager.
            s_TestPhysicalJoysticks = {"Pad A", "Pad B"};
            s_TestJoystickClock = 0.5;
            manager.SetClock(&TestJoystickClock);
            manager.SetPhysicalJoystickNamesFunction(&TestPhysicalJoystickNames);
        }
        VirtualJoystickManager manager;
    };
}

TEST_F(VirtualJoystickFixture, VirtualIndexesFollowThePhysicalJoysticks)
{
    EXPECT_EQ(manager.ConnectVirtualJoystick("A"), 2);
    EXPECT_EQ(manager.ConnectVirtualJoystick("B"), 3);
    // Connecting "A" again returns its first index and must not shift "B".
    EXPECT_EQ(manager.ConnectVirtualJoystick("A"), 2);
    EXPECT_EQ(manager.GetVirtualJoystickIndex("B"), 3);
    EXPECT_EQ(manager.GetVirtualJoystickIndex("C"), -1);
    EXPECT_EQ(manager.GetVirtualJoystickIndex(nullptr), -1);
    EXPECT_EQ(manager.ConnectVirtualJoystick(nullptr), -1);
    // The old entry shows that the output is replaced, not appended to.
    std::vector<std::string> names = {"stale"};
    manager.GetVirtualJoystickNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
}

TEST_F(VirtualJoystickFixture, ThePhysicalListIsReadAtMostOnceASecond)
{
    // Even a failed lookup reads the physical list, so the one-second interval starts here, at
    // 0.5.
    EXPECT_EQ(manager.GetVirtualJoystickIndex("A"), -1);
    manager.ConnectVirtualJoystick("A");
    s_TestPhysicalJoysticks.push_back("Pad C");
    // 1.5 - 0.5 is exactly one second, which still counts as within the interval: the third pad
    // goes unseen and the index stays 2.
    s_TestJoystickClock = 1.5;
    EXPECT_EQ(manager.GetVirtualJoystickIndex("A"), 2);
    // Now 1.01 seconds have passed, so the list is read again and three pads move the index to 3.
    s_TestJoystickClock = 1.51;
    EXPECT_EQ(manager.GetVirtualJoystickIndex("A"), 3);
    s_TestPhysicalJoysticks.clear();
    // Only 0.49 seconds after the read at 1.51, the cached three pads still count although the
    // list is empty.
    s_TestJoystickClock = 2.0;
    EXPECT_EQ(manager.GetVirtualJoystickIndex("A"), 3);
    s_TestJoystickClock = 2.52;
    EXPECT_EQ(manager.GetVirtualJoystickIndex("A"), 0);
}

TEST(VirtualJoystickManager, TheFreeFunctionsReachTheSharedManager)
{
    // The shared manager outlives this test and may already hold other names, so the index is only
    // checked to be non-negative.
    GetVirtualJoystickManager().SetPhysicalJoystickNamesFunction(nullptr);
    const int index = ConnectVirtualJoystick("Shared Test Stick");
    EXPECT_GE(index, 0);
    EXPECT_EQ(GetVirtualJoystickIndex("Shared Test Stick"), index);
    std::vector<std::string> names;
    GetVirtualJoystickNames(names);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "Shared Test Stick");
}
