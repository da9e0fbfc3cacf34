#pragma once
// Lights for the shadow tests and benchmarks: an active light whose
// transform has the given axes (right x up must be forward) and position,
// as the light culling would have set it up. Test and benchmark code only.
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"

inline ActiveLight MakeShadowTestLight(int type, const Vector3f& position, const Vector3f& right, const Vector3f& up, const Vector3f& forward)
{
    ActiveLight light;
    light.lightType = type;
    light.shadowType = 1;
    light.position = position;
    light.direction = forward;
    Matrix4x4f& m = light.localToWorld;
    m = Matrix4x4f::identity;
    const Vector3f* columns[4] = {&right, &up, &forward, &position};
    for (int c = 0; c < 4; ++c)
    {
        m.Get(0, c) = columns[c]->x;
        m.Get(1, c) = columns[c]->y;
        m.Get(2, c) = columns[c]->z;
    }
    Matrix4x4f::Invert_Full(m, light.worldToLocal);
    return light;
}

// A directional light shining along forward (unit length, not vertical to
// reference), its up axis in the plane of forward and reference.
inline ActiveLight MakeShadowTestSun(const Vector3f& forward, const Vector3f& reference)
{
    const Vector3f right = Normalize(Cross(reference, forward));
    return MakeShadowTestLight(kLightDirectional, Vector3f(0, 0, 0), right, Cross(forward, right), forward);
}
