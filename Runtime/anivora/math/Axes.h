#pragma once
// The joint records of the animation core: rotation limits, the axes frame
// of a skeleton node (how its rotation turns into three degrees of freedom,
// see Runtime/anivora/skeleton/SkeletonDoF.h) and a body collider. Plain
// values in the target's layout: every vector takes a 16-byte slot aligned
// to 8, so the sizes below hold on every host.
#include <cstddef>
#include <cstdint>
#include "Runtime/Math/Simd/TRSMath.h"

namespace math
{
// How an axes-frame rotation is split into degrees of freedom; any other
// code behaves as kAxesTangent.
enum AxesType
{
    kAxesTangent = 0,
    kAxesTwistFirst = 1,
    kAxesSwingFirst = 2,
    kAxesEulerZYX = 3
};

// Lower and upper rotation limit per axis, radians.
struct Limit
{
    float3_storage m_Min;
    float3_storage m_Max;
    Limit() : m_Min(float4(0.0F)), m_Max(float4(0.0F)) {}
};

struct Axes
{
    float4_storage m_PreQ;   // the axes frame in the parent's frame
    float4_storage m_PostQ;  // the axes frame in the node's own frame
    float3_storage m_Sgn;    // only each lane's sign bit is used
    Limit m_Limit;
    float m_Length;
    int32_t m_Type;
    // The limit is inverted on purpose (minimum +1, maximum -1): it makes
    // the degrees of freedom plain radians.
    Axes()
        : m_PreQ(float4(0.0F, 0.0F, 0.0F, 1.0F)), m_PostQ(float4(0.0F, 0.0F, 0.0F, 1.0F)), m_Sgn(float4(1.0F, 1.0F, 1.0F, 0.0F)),
          m_Length(1.0F), m_Type(kAxesEulerZYX)
    {
        m_Limit.m_Min = float4(1.0F, 1.0F, 1.0F, 0.0F);
        m_Limit.m_Max = float4(-1.0F, -1.0F, -1.0F, 0.0F);
    }
};

struct Collider
{
    trsX m_X;
    int32_t m_Type;
    int32_t m_XMotionType;
    int32_t m_YMotionType;
    int32_t m_ZMotionType;
    float m_MinLimitX;  // degrees
    float m_MaxLimitX;
    float m_MaxLimitY;
    float m_MaxLimitZ;
    Collider()
        : m_X(trsIdentity()), m_Type(1), m_XMotionType(0), m_YMotionType(0), m_ZMotionType(0), m_MinLimitX(0.0F), m_MaxLimitX(0.0F),
          m_MaxLimitY(0.0F), m_MaxLimitZ(0.0F) {}
};

// One static row from which an axes record is set up (human and hand tables).
struct SetupAxesInfo
{
    float4_storage preQ;      // (tan(angle/2) * axis, 1), not normalised
    float3_storage mainAxis;  // fixes the frame's z axis against the bone direction
    float3_storage min;       // degrees
    float3_storage max;       // degrees
    float3_storage sgn;
    int32_t type;
    int32_t forceAxis;  // 0 none; 1, 2, 3 +x, +y, +z; -1, -2 -x, -y; other -z
};

// The 32-bit target's layouts, which blobs and fixed strides rely on.
static_assert(sizeof(Limit) == 32 && alignof(Limit) == 8, "Limit layout");
static_assert(sizeof(Axes) == 88 && alignof(Axes) == 8, "Axes layout");
static_assert(sizeof(Collider) == 80 && alignof(Collider) == 8, "Collider layout");
static_assert(sizeof(SetupAxesInfo) == 88, "SetupAxesInfo layout");
static_assert(offsetof(Axes, m_Limit) == 48 && offsetof(Axes, m_Length) == 80 && offsetof(Axes, m_Type) == 84, "Axes offsets");
static_assert(offsetof(Collider, m_Type) == 48 && offsetof(Collider, m_MinLimitX) == 64, "Collider offsets");
}

namespace anivora
{
namespace skeleton
{
    template<class T> T Identity();
    template<> inline math::trsX Identity<math::trsX>() { return math::trsIdentity(); }
    template<> inline math::affineX Identity<math::affineX>() { return math::affineIdentity(); }
}
}
