#pragma once
// One row of a static axes set-up table (body and hand) as plain floats, and
// the set-up record made from it: limits in degrees, axes type 1 (twist
// first) for every row of those tables.
#include "Runtime/anivora/math/Axes.h"

namespace math
{
struct SetupAxesRow
{
    float preQ[4], mainAxis[3], min[3], max[3], sgn[3];
    int32_t forceAxis;
};

// signW: the fourth lane of the signs, which nothing reads.
inline SetupAxesInfo MakeSetupAxesInfo(const SetupAxesRow& r, float signW)
{
    SetupAxesInfo info;
    info.preQ = float4(r.preQ[0], r.preQ[1], r.preQ[2], r.preQ[3]);
    info.mainAxis = float4(r.mainAxis[0], r.mainAxis[1], r.mainAxis[2], 0.0F);
    info.min = float4(r.min[0], r.min[1], r.min[2], 0.0F);
    info.max = float4(r.max[0], r.max[1], r.max[2], 0.0F);
    info.sgn = float4(r.sgn[0], r.sgn[1], r.sgn[2], signW);
    info.type = kAxesTwistFirst;
    info.forceAxis = r.forceAxis;
    return info;
}
}
