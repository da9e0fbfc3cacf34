// The device services this TV does not have answer as fixed: location and
// heading, acceleration events and device motion, and notifications.
#include <gtest/gtest.h>
#include "Runtime/Input/DeviceInput.h"
#include "Runtime/Input/LocationService.h"
#include "Runtime/Input/Notifications.h"

// The setters run before the checks, so the fixed answers are shown to hold even after a script
// has asked for updates.
TEST(DeviceServices, TheLocationServiceIsEnabledButNeverRuns)
{
    LocationService::StartUpdatingLocation();
    LocationService::SetDesiredAccuracy(5.0f);
    LocationService::SetHeadingUpdatesEnabled(true);
    EXPECT_EQ(LocationService::GetLocationStatus(), 0);
    EXPECT_TRUE(LocationService::IsServiceEnabledByUser());
    EXPECT_FALSE(LocationService::IsHeadingUpdatesEnabled());
    EXPECT_FALSE(LocationService::IsHeadingAvailable());
    EXPECT_EQ(LocationService::GetHeadingStatus(), 0);
    const LocationInfo location = LocationService::GetLastLocation();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&location);
    // Comparing raw bytes covers every field of LocationInfo, and later ones too, without naming
    // them.
    for (size_t i = 0; i < sizeof(location); i++)
        EXPECT_EQ(bytes[i], 0) << i;
    const HeadingInfo& heading = LocationService::GetLastHeading();
    // Equal addresses show that the reference leads to one lasting object and not to a fresh one
    // per call.
    EXPECT_EQ(&heading, &LocationService::GetLastHeading());
    EXPECT_EQ(heading.raw, Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(heading.trueHeading, 0.0f);
    LocationService::StopUpdatingLocation();
}

TEST(DeviceServices, NoAccelerationEventOrDeviceMotionIsReported)
{
    EXPECT_EQ(GetAccelerationCount(), 0);
    // Non-zero start values make a stray write of zeros show up in the two checks below.
    Acceleration event = {Vector3f(1.0f, 2.0f, 3.0f), 0.5f};
    GetAcceleration(0, event);
    EXPECT_EQ(event.acc, Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(event.deltaTime, 0.5f);
    EXPECT_EQ(GetOrientation(), 0);
    EXPECT_FALSE(IsTouchSupported());
    // Setting true first matters: a getter that merely started out false would otherwise pass as
    // well.
    SetCompensatingSensors(true);
    EXPECT_FALSE(IsCompensatingSensors());
    SetBackButtonLeavesApp(true);
    EXPECT_FALSE(GetBackButtonLeavesApp());
    // With one argument this is the per-device overload, not the event reader called above.
    EXPECT_EQ(GetAcceleration(1), Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(GetPosition(1), Vector3f(0.0f, 0.0f, 0.0f));
    const Quaternionf rotation = GetRotation(1);
    EXPECT_EQ(rotation.x, 0.0f);
    // w is zero too, so a change to the identity rotation would fail here.
    EXPECT_EQ(rotation.w, 0.0f);
}

// Values are set and the notification is scheduled before anything is read, so the empty answers
// prove that the setters keep nothing.
TEST(DeviceServices, NotificationsHoldNothing)
{
    iPhoneLocalNotification local;
    local.SetAlertBody("Hello");
    local.SetApplicationIconBadgeNumber(3);
    local.Schedule();
    iPhoneLocalNotification copy(local);
    // The answer is null rather than an empty string, both for the copy and after a body was set.
    EXPECT_EQ(copy.GetAlertBody(), nullptr);
    EXPECT_EQ(local.GetApplicationIconBadgeNumber(), 0);
    EXPECT_EQ(local.GetFireDate(), 0.0);
    EXPECT_FALSE(local.HasAction());
    EXPECT_EQ(local.GetUserInfo(), nullptr);
    EXPECT_TRUE(iPhoneLocalNotification::GetScheduled().empty());
    EXPECT_EQ(GetLocalNotificationCount(), 0);
    // Index 0 is already past the end of an empty list, and the answer is null.
    EXPECT_EQ(CopyLocalNotification(0), nullptr);

    iPhoneRemoteNotification::Register(7);
    EXPECT_EQ(iPhoneRemoteNotification::GetEnabledTypes(), 0);
    EXPECT_EQ(iPhoneRemoteNotification::GetDeviceTokenLength(), 0);
    EXPECT_EQ(iPhoneRemoteNotification::GetDeviceToken(), nullptr);
    EXPECT_EQ(iPhoneRemoteNotification::GetError(), nullptr);
    EXPECT_EQ(iPhoneRemoteNotification().GetApplicationIconBadgeNumber(), 0);
    // Asking for types 7 leaves the enabled types at 0, as Register(7) did above.
    RegisterForNotifications(7, true);
    EXPECT_EQ(GetEnabledNotificationTypes(), 0);
    EXPECT_EQ(GetRemoteNotificationCount(), 0);
    EXPECT_EQ(CopyRemoteNotification(0), nullptr);
}
