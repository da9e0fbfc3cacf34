/*
 * Implements the longer Vector3f operations: guarded normalisation, orthonormal bases, and
 * stepping or interpolating between vectors. The turning functions split a vector into direction
 * and length, rotate the direction about an axis and then scale it by a length worked out
 * separately. Where no direction or axis can be computed reliably, they fall back to straight-line
 * movement or to an arbitrary perpendicular axis.
 */
#include "Runtime/Math/Vector3.h"
#include <algorithm>
#include <limits>
#include "Runtime/Math/Matrix3x3.h"

// The thresholds below repeat this value as literals, so changing it here does not change them.
const float Vector3f::epsilon = 0.00001F;
const float Vector3f::infinity = std::numeric_limits<float>::infinity();
const Vector3f Vector3f::infinityVec(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity());
const Vector3f Vector3f::zero(0.0F, 0.0F, 0.0F);
const Vector3f Vector3f::one(1.0F, 1.0F, 1.0F);
const Vector3f Vector3f::xAxis(1.0F, 0.0F, 0.0F);
const Vector3f Vector3f::yAxis(0.0F, 1.0F, 0.0F);
const Vector3f Vector3f::zAxis(0.0F, 0.0F, 1.0F);

Vector3f NormalizeRobust(const Vector3f& v, float& invLength)
{
    // Dividing by the largest component first keeps the sum of squares in
    // [1, 3], so neither huge nor tiny vectors overflow or underflow.
    float c[3];
    float a[3];
    for (int i = 0; i < 3; ++i)
    {
        a[i] = std::fabs(v[i]);
        c[i] = a[i] <= 0.00001F ? 0.0F : v[i];
        if (c[i] == 0.0F)
            a[i] = 0.0F;
    }

    int pivot = 0;
    if (a[1] > a[pivot])
        pivot = 1;
    if (a[2] > a[pivot])
        pivot = 2;

    // Pivot 0 with size 0 means that no component exceeded zero.
    if (pivot == 0 && a[0] == 0.0F)
    {
        invLength = 0.0F;
        return Vector3f(0.0F, 1.0F, 0.0F);
    }

    const int i1 = (pivot + 1) % 3;
    const int i2 = (pivot + 2) % 3;
    const float p = a[pivot];
    const float b1 = c[i1] / p;
    const float b2 = c[i2] / p;
    // The pivot divided by itself supplies the 1. For (3, 0, -4), p = 4, the ratios are 0 and 0.75
    // in some order, and f = 1 / sqrt(1.5625) = 0.8. The result is (0.6, 0, -0.8) with invLength
    // 0.8 / 4 = 0.2.
    const float f = InvSqrt(1.0F + b1 * b1 + b2 * b2);

    Vector3f result;
    result[i1] = b1 * f;
    result[i2] = b2 * f;
    // p is an absolute value, so the pivot's sign has to be restored here; the other two kept
    // theirs in b1 and b2.
    result[pivot] = c[pivot] < 0.0F ? -f : f;
    invLength = f / p;
    return result;
}

Vector3f NormalizeRobust(const Vector3f& v)
{
    float invLength;
    return NormalizeRobust(v, invLength);
}

Vector3f OrthoNormalVectorFast(const Vector3f& n)
{
    const float kHalfSqrt2 = 0.70710677F;
    // For a unit n, either z² exceeds 1/2 or x² + y² is at least 1/2. Each branch therefore
    // divides by a length of about 0.7 or more. A zero n would divide by zero.
    if (std::fabs(n.z) > kHalfSqrt2)
    {
        const float k = 1.0F / std::sqrt(n.y * n.y + n.z * n.z);
        return Vector3f(0.0F, -n.z * k, n.y * k);
    }
    const float k = 1.0F / std::sqrt(n.x * n.x + n.y * n.y);
    return Vector3f(-n.y * k, n.x * k, 0.0F);
}

void OrthoNormalize(Vector3f* u, Vector3f* v)
{
    const float uLength = Magnitude(*u);
    if (uLength > 0.00001F)
        *u /= uLength;
    else
        *u = Vector3f(1.0F, 0.0F, 0.0F);

    *v -= Dot(*u, *v) * *u;
    const float vLength = Magnitude(*v);
    if (vLength >= 0.00001F)
        *v /= vLength;
    else
        *v = OrthoNormalVectorFast(*u);
}

// The order matters: u keeps its direction, v loses its part along u, and w loses its parts along
// both. Each projection needs the earlier vectors to be unit length already.
void OrthoNormalize(Vector3f* u, Vector3f* v, Vector3f* w)
{
    const float uLength = Magnitude(*u);
    if (uLength > 0.00001F)
        *u /= uLength;
    else
        *u = Vector3f(1.0F, 0.0F, 0.0F);

    *v -= Dot(*u, *v) * *u;
    const float vLength = Magnitude(*v);
    if (vLength > 0.00001F)
        *v /= vLength;
    else
        *v = OrthoNormalVectorFast(*u);

    *w -= Dot(*v, *w) * *v + Dot(*u, *w) * *u;
    const float wLength = Magnitude(*w);
    if (wLength > 0.00001F)
        *w /= wLength;
    else
        *w = Cross(*u, *v);
}

// A zero u, or a v that becomes zero once its part along u is removed, gives NaNs that spread to
// the later vectors.
void OrthoNormalizeFast(Vector3f* u, Vector3f* v, Vector3f* w)
{
    *u = Normalize(*u);
    *v -= Dot(*u, *v) * *u;
    *v = Normalize(*v);
    *w -= Dot(*v, *w) * *v + Dot(*u, *w) * *u;
    *w = Normalize(*w);
}

Vector3f MoveTowards(const Vector3f& from, const Vector3f& to, float maxDistance)
{
    const Vector3f delta = to - from;
    const float sqrDistance = Dot(delta, delta);
    // Returning to itself makes the last step land exactly, without rounding. From the origin to
    // (10, 0, 0) with maxDistance 3, repeated calls give 3, 6, 9 and then 10.
    if (sqrDistance <= maxDistance * maxDistance)
        return to;
    const float distance = std::sqrt(sqrDistance);
    if (distance > 0.00001F)
        return from + delta / distance * maxDistance;
    return from;
}

Vector3f RotateTowards(const Vector3f& from, const Vector3f& to, float maxRadians, float maxMagnitude)
{
    const float fromLength = Magnitude(from);
    const float toLength = Magnitude(to);
    if (fromLength > 0.00001F && toLength > 0.00001F)
    {
        const Vector3f fromDir = from / fromLength;
        const Vector3f toDir = to / toLength;
        const float cosine = Dot(fromDir, toDir);
        // Nearly parallel directions have a cross product too short to give a reliable axis.
        if (cosine > 0.99999F)
            return MoveTowards(from, to, maxMagnitude);

        Vector3f axis;
        float angle;
        if (cosine < -0.99999F)
        {
            // Opposite directions have no unique plane of rotation, so any perpendicular axis will
            // do.
            axis = OrthoNormalVectorFast(fromDir);
            angle = maxRadians;
        }
        else
        {
            axis = Normalize(Cross(fromDir, toDir));
            // The smaller angle stops the turn at the target direction.
            angle = std::min(std::acos(cosine), maxRadians);
        }
        Matrix3x3f rotation;
        rotation.SetAxisAngle(axis, angle);
        const Vector3f rotated = rotation.MultiplyVector3(fromDir);
        // The length changes by at most maxMagnitude and does not overshoot: from 2 towards 5 with
        // a limit of 1 gives 3, and from 5 towards 2 gives 4.
        const float length = toLength > fromLength
            ? fromLength + std::min(maxMagnitude, toLength - fromLength)
            : fromLength - std::min(maxMagnitude, fromLength - toLength);
        return rotated * length;
    }
    return MoveTowards(from, to, maxMagnitude);
}

Vector3f Slerp(const Vector3f& from, const Vector3f& to, float t)
{
    const float fromLength = Magnitude(from);
    const float toLength = Magnitude(to);
    if (fromLength < 0.00001F || toLength < 0.00001F)
        return Lerp(from, to, t);

    const float cosine = Dot(from, to) / (fromLength * toLength);
    if (cosine > 0.99999F)
        return Lerp(from, to, t);

    const Vector3f fromDir = from / fromLength;
    Matrix3x3f rotation;
    // Exactly opposite vectors would give a zero cross product and NaNs, so a perpendicular axis
    // and a half turn scaled by t are used.
    if (cosine < -0.99999F)
        rotation.SetAxisAngle(OrthoNormalVectorFast(fromDir), t * kPI);
    else
        rotation.SetAxisAngle(Normalize(Cross(from, to)), std::acos(cosine) * t);
    const Vector3f rotated = rotation.MultiplyVector3(fromDir);
    // From (1, 0, 0) to (0, 3, 0) at t = 0.5, the turn is 45 degrees and the length 0.5 + 1.5 = 2,
    // giving about (1.414, 1.414, 0).
    return rotated * (fromLength * (1.0F - t) + toLength * t);
}
