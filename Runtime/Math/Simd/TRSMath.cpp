#include "Runtime/Math/Simd/TRSMath.h"

namespace math
{
namespace
{
    // Axes (0 x, 1 y, 2 z) of each order: applied first, in the middle, last.
    const int kFirstAxis[kEulerOrderCount] = {0, 0, 1, 1, 2, 2};
    const int kMiddleAxis[kEulerOrderCount] = {1, 2, 2, 0, 0, 1};
    const int kLastAxis[kEulerOrderCount] = {2, 1, 0, 2, 1, 0};

    // Past this squared sine of the middle angle (about 89.885 degrees) the
    // outer angles cannot be told apart.
    const float kGimbalLockThreshold = 0.9999959F;

    bool IsEvenPermutation(int a, int b, int c)
    {
        return (a == 0 && b == 1 && c == 2) || (a == 1 && b == 2 && c == 0) || (a == 2 && b == 0 && c == 1);
    }

    _float4 AxisQuaternion(int axis, float angle)
    {
        float s, c;
        sincos(angle * 0.5F, s, c);
        float v[4] = {0.0F, 0.0F, 0.0F, c};
        v[axis] = s;
        return load4(v);
    }

    // Element (row, column) of the rotation matrix, formed from the quaternion
    // products (the diagonal without assuming unit length).
    float MatrixElement(_float4 q, int row, int column)
    {
        const float w = q[3];
        if (row == column)
        {
            const int o1 = (row + 1) % 3, o2 = (row + 2) % 3;
            return w * w + q[row] * q[row] - q[o1] * q[o1] - q[o2] * q[o2];
        }
        const int third = 3 - row - column;
        const float sign = IsEvenPermutation(row, column, third) ? -1.0F : 1.0F;
        return 2.0F * (q[row] * q[column] + sign * (w * q[third]));
    }
}

_float4 eulerToQuat(_float3 euler, int order)
{
    if (order < 0 || order >= kEulerOrderCount)
        return float4(0.0F, 0.0F, 0.0F, 1.0F);
    const int first = kFirstAxis[order], middle = kMiddleAxis[order], last = kLastAxis[order];
    const _float4 qFirst = AxisQuaternion(first, euler[first]);
    const _float4 qMiddle = AxisQuaternion(middle, euler[middle]);
    const _float4 qLast = AxisQuaternion(last, euler[last]);
    return quatMul(quatMul(qLast, qMiddle), qFirst);
}

_float3 quatToEuler(_float4 q, int order)
{
    if (order < 0 || order >= kEulerOrderCount)
        return float3(0.0F, 0.0F, 0.0F);
    // The matrix is R_last(c) * R_middle(b) * R_first(a).
    const int k = kFirstAxis[order], j = kMiddleAxis[order], i = kLastAxis[order];
    const float sign = IsEvenPermutation(i, j, k) ? 1.0F : -1.0F;
    float angles[3];
    float middle = sign * MatrixElement(q, i, k);
    if (middle * middle >= kGimbalLockThreshold)
    {
        middle = middle > 1.0F ? 1.0F : (middle < -1.0F ? -1.0F : middle);
        angles[j] = asin_approx(middle);
        angles[i] = 0.0F;
        // With the last angle 0 the rotation is R_middle * R_first, whose
        // quaternion carries the first angle in its w and first-axis parts.
        const float others = q[i] * q[i] + q[j] * q[j];
        const float w = q[3], qk = q[k];
        angles[k] = atan2_approx(2.0F * qk * w * others, (w * w - qk * qk) * others);
    }
    else
    {
        angles[j] = asin_approx(middle);
        angles[i] = atan2_approx(-sign * MatrixElement(q, j, k), MatrixElement(q, k, k));
        angles[k] = atan2_approx(-sign * MatrixElement(q, i, j), MatrixElement(q, i, i));
    }
    return float3(angles[0], angles[1], angles[2]);
}
}
