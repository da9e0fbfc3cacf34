#pragma once
// The small values joints exchange with scripts and files: motors, springs,
// limits and drives, with their stored forms and the conversions of older
// data. Plain structures; the owners clamp them.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include "Runtime/Serialize/SerializeTraits.h"

namespace Korvi
{
// The largest float below FLT_MAX: the upper bound of the joints' clamps.
constexpr float kJointMaxValue = 3.4028233e38f;
constexpr int kJointHideInInspector = 2048;

// A clamp that lets a NaN through as the joints' setters do; stored data
// goes through JointFiniteOr first.
inline float JointClamp(float value, float lo, float hi) { return value < lo ? lo : (value > hi ? hi : value); }
// Stored values are outside data: a non-finite one becomes the fallback.
inline float JointFiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

struct JointMotor
{
    DECLARE_SERIALIZE(JointMotor)
    float targetVelocity = 0;  // degrees per second
    float force = 0;
    int32_t freeSpin = 0;      // used as a bool
};
template<class TransferFunction>
void JointMotor::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(targetVelocity, "targetVelocity", kJointHideInInspector);
    transfer.Transfer(force, "force", 0);
    transfer.Transfer(freeSpin, "freeSpin", 256);
}

struct JointSpring
{
    DECLARE_SERIALIZE(JointSpring)
    float spring = 0;
    float damper = 0;
    float targetPosition = 0;  // degrees
};
template<class TransferFunction>
void JointSpring::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(spring, "spring", kJointHideInInspector);
    transfer.Transfer(damper, "damper", kJointHideInInspector);
    transfer.Transfer(targetPosition, "targetPosition", kJointHideInInspector);
}

struct JointLimits
{
    DECLARE_SERIALIZE(JointLimits)
    float min = 0;  // degrees
    float max = 0;
    float bounciness = 0;
    float bounceMinVelocity = 0.2f;
    float contactDistance = 0;
};
template<class TransferFunction>
void JointLimits::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(min, "min", kJointHideInInspector);
    transfer.Transfer(max, "max", kJointHideInInspector);
    transfer.Transfer(bounciness, "bounciness", kJointHideInInspector);
    if (!transfer.DidReadLastProperty())
    {
        // Older data kept a bounce per end; the livelier one is kept.
        float minBounce = 0, maxBounce = 0;
        transfer.Transfer(minBounce, "minBounce", kJointHideInInspector);
        transfer.Transfer(maxBounce, "maxBounce", kJointHideInInspector);
        bounciness = std::max(minBounce, maxBounce);
    }
    transfer.Transfer(bounceMinVelocity, "bounceMinVelocity", kJointHideInInspector);
    transfer.Transfer(contactDistance, "contactDistance", kJointHideInInspector);
}

struct JointDrive
{
    DECLARE_SERIALIZE(JointDrive)
    enum { kSerializeVersion = 3 };
    float positionSpring = 0;
    float positionDamper = 0;
    float maximumForce = FLT_MAX;
};
template<class TransferFunction>
void JointDrive::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(positionSpring, "positionSpring", kJointHideInInspector);
    transfer.Transfer(positionDamper, "positionDamper", kJointHideInInspector);
    transfer.Transfer(maximumForce, "maximumForce", kJointHideInInspector);
    // The first form had no force limit.
    if (transfer.IsOldVersion(1))
        maximumForce = FLT_MAX;
}

struct SoftJointLimit
{
    DECLARE_SERIALIZE(SoftJointLimit)
    float limit = 0;
    float bounciness = 0;
    float contactDistance = 0;
};
template<class TransferFunction>
void SoftJointLimit::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(limit, "limit", kJointHideInInspector);
    transfer.Transfer(bounciness, "bounciness", kJointHideInInspector);
    transfer.Transfer(contactDistance, "contactDistance", kJointHideInInspector);
}

struct SoftJointLimitSpring
{
    DECLARE_SERIALIZE(SoftJointLimitSpring)
    float spring = 0;
    float damper = 0;
};
template<class TransferFunction>
void SoftJointLimitSpring::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(spring, "spring", kJointHideInInspector);
    transfer.Transfer(damper, "damper", kJointHideInInspector);
}

// The limit form of the first stored versions, read only: a limit with its
// own spring. Absent fields read as 0.
struct SoftJointLimit_Korvi4
{
    DECLARE_SERIALIZE(SoftJointLimit_Korvi4)
    float limit = 0;
    float bounciness = 0;
    float spring = 0;
    float damper = 0;
    SoftJointLimit Limit() const
    {
        SoftJointLimit l;
        l.limit = limit, l.bounciness = bounciness;
        return l;
    }
};
template<class TransferFunction>
void SoftJointLimit_Korvi4::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(limit, "limit", kJointHideInInspector);
    transfer.Transfer(bounciness, "bounciness", kJointHideInInspector);
    transfer.Transfer(spring, "spring", kJointHideInInspector);
    transfer.Transfer(damper, "damper", kJointHideInInspector);
}

// An old pair of limits becomes one spring (the stronger spring and damper
// of the two) and two limits without contact distance.
inline SoftJointLimitSpring SplitOldLimitPair(const SoftJointLimit_Korvi4& a, const SoftJointLimit_Korvi4& b, SoftJointLimit& first,
                                              SoftJointLimit& second)
{
    first = a.Limit(), second = b.Limit();
    SoftJointLimitSpring s;
    s.spring = std::max(a.spring, b.spring);
    s.damper = std::max(a.damper, b.damper);
    return s;
}

// Stored limits and springs are outside data: a non-finite member becomes 0.
inline SoftJointLimit FiniteSoftJointLimit(const SoftJointLimit& l)
{
    SoftJointLimit r;
    r.limit = JointFiniteOr(l.limit, 0.0f);
    r.bounciness = JointFiniteOr(l.bounciness, 0.0f);
    r.contactDistance = JointFiniteOr(l.contactDistance, 0.0f);
    return r;
}
inline SoftJointLimitSpring FiniteSoftJointLimitSpring(const SoftJointLimitSpring& s)
{
    SoftJointLimitSpring r;
    r.spring = JointFiniteOr(s.spring, 0.0f);
    r.damper = JointFiniteOr(s.damper, 0.0f);
    return r;
}

// The angular limit clamps the D6-based joints share, in degrees: a twist
// pair lies within +-177 and is ordered (the low end takes the smaller
// value); a swing limit of 0 means locked, any other lies within [3, 177];
// springs are not negative. Bounce lies within [0, 1], contact distances
// are not negative.
constexpr float kJointMaxAngularLimit = 177.0f;
constexpr float kJointMinSwingLimit = 3.0f;
inline void ClampTwistLimitPair(SoftJointLimit& low, SoftJointLimit& high)
{
    const float a = JointClamp(low.limit, -kJointMaxAngularLimit, kJointMaxAngularLimit);
    const float b = JointClamp(high.limit, -kJointMaxAngularLimit, kJointMaxAngularLimit);
    low.limit = std::min(a, b);
    high.limit = std::max(a, b);
    for (SoftJointLimit* l : {&low, &high})
    {
        l->bounciness = JointClamp(l->bounciness, 0.0f, 1.0f);
        l->contactDistance = JointClamp(l->contactDistance, 0.0f, kJointMaxValue);
    }
}
// A limit of 0 stays 0 (what it limits locks); any other to [lowest,
// highest]; bounciness to [0, 1], contact distance to [0, the largest].
inline SoftJointLimit ClampNonZeroLimit(const SoftJointLimit& limit, float lowest, float highest)
{
    SoftJointLimit l = limit;
    if (l.limit != 0.0f)
        l.limit = JointClamp(l.limit, lowest, highest);
    l.bounciness = JointClamp(l.bounciness, 0.0f, 1.0f);
    l.contactDistance = JointClamp(l.contactDistance, 0.0f, kJointMaxValue);
    return l;
}
inline SoftJointLimit ClampSwingLimit(const SoftJointLimit& limit)
{
    return ClampNonZeroLimit(limit, kJointMinSwingLimit, kJointMaxAngularLimit);
}
inline SoftJointLimitSpring ClampLimitSpring(const SoftJointLimitSpring& spring)
{
    SoftJointLimitSpring s = spring;
    s.spring = JointClamp(s.spring, 0.0f, kJointMaxValue);
    s.damper = JointClamp(s.damper, 0.0f, kJointMaxValue);
    return s;
}
} // namespace Korvi
