#pragma once
// Location and compass services of the script API. This TV has neither: the
// service counts as enabled by the user but never starts, reports status 0
// (stopped) and returns zeroed records, so that scripts using it run.
#include "Runtime/Math/Vector3.h"

struct LocationInfo
{
    double timestamp;
    float latitude;
    float longitude;
    float altitude;
    float horizontalAccuracy;
    float verticalAccuracy;
    float reserved;
};
static_assert(sizeof(LocationInfo) == 32, "the script location record is 32 bytes");

struct HeadingInfo
{
    float magneticHeading;
    float trueHeading;
    float headingAccuracy;
    Vector3f raw;
    double timestamp;
};

class LocationService
{
public:
    static LocationInfo GetLastLocation();
    static int GetLocationStatus() { return 0; }
    static bool IsServiceEnabledByUser() { return true; }
    static void StartUpdatingLocation() {}
    static void StopUpdatingLocation() {}
    static void SetDesiredAccuracy(float) {}
    static void SetDistanceFilter(float) {}
    static void SetHeadingUpdatesEnabled(bool) {}
    static bool IsHeadingUpdatesEnabled() { return false; }
    static bool IsHeadingAvailable() { return false; }
    static int GetHeadingStatus() { return 0; }
    // One process-wide zero record, the same every time.
    static const HeadingInfo& GetLastHeading();
};
