#pragma once
// The animator's root motion for one step, sent with "OnAnimatorMoveBuiltin"
// to the bodies that move the object themselves (they set didApply).
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

struct RootMotionData
{
    Vector3f deltaPosition = Vector3f::zero;
    Quaternionf targetRotation = Quaternionf::identity();
    float gravityWeight = 0.0f;
    bool didApply = false;
};
