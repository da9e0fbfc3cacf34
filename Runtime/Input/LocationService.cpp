/*
 * Answers location and heading queries with all-zero readings: location as a fresh copy, heading
 * as one shared constant.
 */
#include "Runtime/Input/LocationService.h"
#include <cstring>

LocationInfo LocationService::GetLastLocation()
{
    LocationInfo info;
    memset(&info, 0, sizeof(info));
    return info;
}

const HeadingInfo& LocationService::GetLastHeading()
{
    static const HeadingInfo s_ZeroHeading = {0.0f, 0.0f, 0.0f, Vector3f(0.0f, 0.0f, 0.0f), 0.0};
    return s_ZeroHeading;
}
