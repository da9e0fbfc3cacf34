/*
 * Builds, blends and converts rotation quaternions, with angles in radians. Euler angles become
 * three single-axis quaternions multiplied in the requested order, and the way back reads the
 * angles from products of the components. The matrix overloads for 3x3 and 4x4 share one helper
 * per direction, and the look and from-to functions build a 3x3 matrix first and convert that.
 * Most of the formulas assume unit quaternions and do not normalise their input; the functions
 * hold no state.
 */
#include "Runtime/Math/Quaternion.h"
#include <algorithm>
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"

Quaternionf NormalizeSafe(const Quaternionf& q)
{
    const float length = Magnitude(q);
    if (length < Vector3f::epsilon)
        return Quaternionf::identity();
    return q / length;
}

float AngularDistance(const Quaternionf& a, const Quaternionf& b)
{
    // q and -q are the same rotation, so the sign of the dot product is dropped. The cap at 1
    // keeps a dot product rounded slightly above it from making acos return NaN. The dot product
    // is the cosine of half the angle: rotations 90 degrees apart give 0.7071, acos gives 0.785,
    // and doubling gives 1.571.
    const float d = std::min(std::fabs(Dot(a, b)), 1.0F);
    return 2.0F * std::acos(d);
}

Quaternionf Lerp(const Quaternionf& a, const Quaternionf& b, float t)
{
    // Flipping b keeps the dot product at zero or more. For unit inputs and t in 0..1 the blend is
    // then at least 0.7071 long, so Normalize never divides by zero.
    const Quaternionf target = Dot(a, b) < 0.0F ? -b : b;
    return Normalize(a + (target - a) * t);
}

Quaternionf Slerp(const Quaternionf& a, const Quaternionf& b, float t)
{
    float d = Dot(a, b);
    Quaternionf target = b;
    if (d < 0.0F)
    {
        target = -b;
        d = -d;
    }
    // Below 0.95 the sine of the angle is at least about 0.31, so the division is well
    // conditioned; closer inputs would bring it towards 0 / 0. This branch does not renormalise
    // and relies on unit inputs. For d = 0 and t = 0.5 both weights are 0.7071 and the divisor is
    // 1.
    if (d < 0.95F)
    {
        const float angle = std::acos(d);
        const float wa = std::sin(angle * (1.0F - t));
        const float wb = std::sin(angle * t);
        return (target * wb + a * wa) / std::sin(angle);
    }
    return Normalize(a + (target - a) * t);
}

Quaternionf AxisAngleToQuaternionSafe(const Vector3f& axis, float angle)
{
    const float length = Magnitude(axis);
    if (length <= 0.000001F)
        return Quaternionf::identity();
    const float s = std::sin(angle * 0.5F);
    // Dividing by the length first lets the axis have any larger size. Axis (0, 2, 0) with angle
    // pi gives s = 1 and the quaternion (0, 1, 0, 0), up to rounding.
    const Vector3f v = axis / length * s;
    return Quaternionf(v.x, v.y, v.z, std::cos(angle * 0.5F));
}

// The product is complete before it is stored, so out may point to one of the inputs.
Quaternionf CreateQuaternionFromAxisQuaternions(const Quaternionf& q1, const Quaternionf& q2, const Quaternionf& q3, Quaternionf* out)
{
    *out = (q1 * q2) * q3;
    return *out;
}

Quaternionf EulerToQuaternion(const Vector3f& euler, math::RotationOrder order)
{
    const Quaternionf qX(std::sin(euler.x * 0.5F), 0.0F, 0.0F, std::cos(euler.x * 0.5F));
    const Quaternionf qY(0.0F, std::sin(euler.y * 0.5F), 0.0F, std::cos(euler.y * 0.5F));
    const Quaternionf qZ(0.0F, 0.0F, std::sin(euler.z * 0.5F), std::cos(euler.z * 0.5F));
    Quaternionf result;
    switch (order)
    {
        case math::kOrderXYZ: CreateQuaternionFromAxisQuaternions(qZ, qY, qX, &result); break;
        case math::kOrderXZY: CreateQuaternionFromAxisQuaternions(qY, qZ, qX, &result); break;
        case math::kOrderYZX: CreateQuaternionFromAxisQuaternions(qX, qZ, qY, &result); break;
        case math::kOrderYXZ: CreateQuaternionFromAxisQuaternions(qZ, qX, qY, &result); break;
        case math::kOrderZYX: CreateQuaternionFromAxisQuaternions(qX, qY, qZ, &result); break;
        // Values outside the enumerated orders also end up here, as they do in QuaternionToEuler,
        // so both directions agree.
        case math::kOrderZXY:
        default: CreateQuaternionFromAxisQuaternions(qY, qX, qZ, &result); break;
    }
    return result;
}

namespace
{
// asin with its argument clamped to -1..1, in double precision.
float ClampedAsin(float v)
{
    const double clamped = std::max(-1.0, std::min(1.0, static_cast<double>(v)));
    return static_cast<float>(std::asin(clamped));
}

// Within about 0.1 degree of +-90 degrees for the middle rotation.
const float kSingularityThreshold = 0.499999F;
}

// In each order s is half the sine of the middle angle, negated for the cyclic orders XYZ, YZX and
// ZXY, which therefore negate the arcsine. The atan2 ratios ignore the length of q, but the
// arcsine and the threshold need it to be 1. For 90 degrees about y in the default order, s is 0
// and e.y is atan2(1, 0), which is 90 degrees.
Vector3f QuaternionToEuler(const Quaternionf& q, math::RotationOrder order)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float xx = x * x, yy = y * y, zz = z * z, ww = w * w;
    Vector3f e;
    switch (order)
    {
        case math::kOrderXYZ:
        {
            const float s = x * z - y * w;
            e.y = -ClampedAsin(2.0F * s);
            if (std::fabs(s) < kSingularityThreshold)
            {
                e.x = std::atan2(2.0F * (y * z + x * w), ww - xx - yy + zz);
                e.z = std::atan2(2.0F * (x * y + z * w), ww + xx - yy - zz);
            }
            else
            {
                // At the singularity the outer two rotations share an axis, so only their
                // combination can be recovered. There a is 0 and s is -0.5 or 0.5; multiplying b
                // and c by s carries the sign that tells the two poles apart. With y = 90 degrees
                // and x = 0 this leaves atan2(0.25 sin z, 0.25 cos z).
                const float a = y * z + x * w, b = x * z + y * w, c = x * w - y * z;
                e.x = 0.0F;
                e.z = std::atan2(a * b + s * c, a * c - s * b);
            }
            break;
        }
        case math::kOrderXZY:
        {
            const float s = x * y + z * w;
            e.z = ClampedAsin(2.0F * s);
            if (std::fabs(s) < kSingularityThreshold)
            {
                e.x = std::atan2(2.0F * (x * w - y * z), ww - xx + yy - zz);
                e.y = std::atan2(2.0F * (y * w - x * z), ww + xx - yy - zz);
            }
            else
            {
                const float a = x * w - y * z, b = x * y - z * w, c = y * z + x * w;
                e.x = 0.0F;
                e.y = std::atan2(a * b + s * c, a * c - s * b);
            }
            break;
        }
        case math::kOrderYZX:
        {
            const float s = x * y - z * w;
            e.z = -ClampedAsin(2.0F * s);
            if (std::fabs(s) < kSingularityThreshold)
            {
                e.x = std::atan2(2.0F * (y * z + x * w), ww - xx + yy - zz);
                e.y = std::atan2(2.0F * (x * z + y * w), ww + xx - yy - zz);
            }
            else
            {
                const float a = x * z + y * w, b = x * y + z * w, c = y * w - x * z;
                e.y = 0.0F;
                e.x = std::atan2(a * b + s * c, a * c - s * b);
            }
            break;
        }
        case math::kOrderYXZ:
        {
            const float s = y * z + x * w;
            e.x = ClampedAsin(2.0F * s);
            if (std::fabs(s) < kSingularityThreshold)
            {
                e.y = std::atan2(2.0F * (y * w - x * z), ww - xx - yy + zz);
                e.z = std::atan2(2.0F * (z * w - x * y), ww - xx + yy - zz);
            }
            else
            {
                const float a = y * w - x * z, b = y * z - x * w, c = x * z + y * w;
                e.y = 0.0F;
                e.z = std::atan2(a * b + s * c, a * c - s * b);
            }
            break;
        }
        case math::kOrderZYX:
        {
            const float s = x * z + y * w;
            e.y = ClampedAsin(2.0F * s);
            if (std::fabs(s) < kSingularityThreshold)
            {
                e.x = std::atan2(2.0F * (x * w - y * z), ww - xx - yy + zz);
                e.z = std::atan2(2.0F * (z * w - x * y), ww + xx - yy - zz);
            }
            else
            {
                const float a = z * w - x * y, b = x * z - y * w, c = x * y + z * w;
                e.z = 0.0F;
                e.x = std::atan2(a * b + s * c, a * c - s * b);
            }
            break;
        }
        case math::kOrderZXY:
        default:
        {
            const float s = y * z - x * w;
            e.x = -ClampedAsin(2.0F * s);
            if (std::fabs(s) < kSingularityThreshold)
            {
                e.y = std::atan2(2.0F * (x * z + y * w), ww - xx - yy + zz);
                e.z = std::atan2(2.0F * (x * y + z * w), ww - xx + yy - zz);
            }
            else
            {
                // The roles differ from the other orders: a equals -s and is about 0.5 in size,
                // while d is the term that vanishes. For 90 degrees about x, a = c = 0.5 and b = d
                // = 0, so e.y is 0.
                const float a = x * w - y * z, b = x * y - z * w, c = y * z + x * w, d = x * y + z * w;
                e.z = 0.0F;
                e.y = std::atan2(a * b + d * c, a * c - d * b);
            }
            break;
        }
    }
    return e;
}

namespace
{
// Writes the rotation into a column-major array with the given column stride.
void QuaternionToRotation(const Quaternionf& q, float* m, int columnStride)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float x2 = x * 2.0F, y2 = y * 2.0F, z2 = z * 2.0F;
    const float xx = x * x2, yy = y * y2, zz = z * z2;
    const float xy = x * y2, xz = x * z2, yz = y * z2;
    const float wx = w * x2, wy = w * y2, wz = w * z2;
    float* c0 = m;
    float* c1 = m + columnStride;
    float* c2 = m + 2 * columnStride;
    c0[0] = 1.0F - (yy + zz);
    c0[1] = xy + wz;
    c0[2] = xz - wy;
    c1[0] = xy - wz;
    c1[1] = 1.0F - (xx + zz);
    c1[2] = yz + wx;
    c2[0] = xz + wy;
    c2[1] = yz - wx;
    c2[2] = 1.0F - (xx + yy);
}

// Shoemake's method over the element accessor get(row, column).
template<class Get>
Quaternionf RotationToQuaternion(const Get& get)
{
    float q[4]; // x, y, z, w
    const float trace = get(0, 0) + get(1, 1) + get(2, 2);
    if (trace > 0.0F)
    {
        // The root is twice w and exceeds 1 here, so dividing by it is harmless.
        const float r = std::sqrt(trace + 1.0F);
        q[3] = 0.5F * r;
        const float f = 0.5F / r;
        q[0] = (get(2, 1) - get(1, 2)) * f;
        q[1] = (get(0, 2) - get(2, 0)) * f;
        q[2] = (get(1, 0) - get(0, 1)) * f;
    }
    else
    {
        // With w small, solve for the largest of x, y and z instead; for a rotation matrix the
        // root is then at least 1, up to rounding. A half turn about y has the diagonal (-1, 1,
        // -1): i = 1, r = 2, and q becomes (0, 1, 0, 0).
        int i = get(0, 0) < get(1, 1) ? 1 : 0;
        if (get(2, 2) > get(i, i))
            i = 2;
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        const float r = std::sqrt(get(i, i) - get(j, j) - get(k, k) + 1.0F);
        q[i] = 0.5F * r;
        const float f = 0.5F / r;
        q[3] = (get(k, j) - get(j, k)) * f;
        q[j] = (get(j, i) + get(i, j)) * f;
        q[k] = (get(k, i) + get(i, k)) * f;
    }
    return Normalize(Quaternionf(q[0], q[1], q[2], q[3]));
}
}

void QuaternionToMatrix(const Quaternionf& q, Matrix3x3f& m)
{
    QuaternionToRotation(q, m.GetPtr(), 3);
}

void QuaternionToMatrix(const Quaternionf& q, Matrix4x4f& m)
{
    float* d = m.GetPtr();
    QuaternionToRotation(q, d, 4);
    // The helper filled indices 0-2, 4-6 and 8-10; these are the remaining seven.
    d[3] = 0.0F;
    d[7] = 0.0F;
    d[11] = 0.0F;
    d[12] = 0.0F;
    d[13] = 0.0F;
    d[14] = 0.0F;
    d[15] = 1.0F;
}

void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& q)
{
    q = RotationToQuaternion([&m](int r, int c) { return m.Get(r, c); });
}

void MatrixToQuaternion(const Matrix4x4f& m, Quaternionf& q)
{
    q = RotationToQuaternion([&m](int r, int c) { return m.Get(r, c); });
}

bool LookRotationToMatrix(const Vector3f& view, const Vector3f& up, Matrix3x3f* m)
{
    Vector3f z = view;
    const float zLength = Magnitude(z);
    if (zLength < Vector3f::epsilon)
    {
        m->SetIdentity();
        return false;
    }
    z /= zLength;

    // up is not normalised, so this length is that of up times the sine of its angle to z. A very
    // short up is therefore rejected just like a parallel one. View (0, 0, 5) with up (0, 1, 0)
    // gives x = (1, 0, 0).
    Vector3f x = Cross(up, z);
    const float xLength = Magnitude(x);
    if (xLength < Vector3f::epsilon)
    {
        m->SetIdentity();
        return false;
    }
    x /= xLength;

    const Vector3f y = Cross(z, x);
    if (std::fabs(SqrMagnitude(y) - 1.0F) > 0.000001F)
        return false;

    m->SetBasis(x, y, z);
    return true;
}

bool LookRotationToQuaternion(const Vector3f& view, const Vector3f& up, Quaternionf* q)
{
    // A local matrix keeps the identity written on some failures away from the caller.
    Matrix3x3f m;
    if (!LookRotationToMatrix(view, up, &m))
        return false;
    MatrixToQuaternion(m, *q);
    return true;
}

Quaternionf FromToQuaternion(const Vector3f& from, const Vector3f& to)
{
    Matrix3x3f m;
    m.SetFromToRotation(from, to);
    Quaternionf q;
    MatrixToQuaternion(m, q);
    return q;
}

Quaternionf FromToQuaternionSafe(const Vector3f& from, const Vector3f& to)
{
    const float fromLength = Magnitude(from);
    const float toLength = Magnitude(to);
    if (fromLength < Vector3f::epsilon || toLength < Vector3f::epsilon)
        return Quaternionf::identity();
    return FromToQuaternion(from / fromLength, to / toLength);
}

// Applies the same nine entries as QuaternionToRotation, one row per component, without storing a
// matrix.
Vector3f RotateVectorByQuat(const Quaternionf& q, const Vector3f& v)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return Vector3f((1.0f - 2.0f * (y * y + z * z)) * v.x + 2.0f * (x * y - w * z) * v.y + 2.0f * (x * z + w * y) * v.z,
                    2.0f * (x * y + w * z) * v.x + (1.0f - 2.0f * (x * x + z * z)) * v.y + 2.0f * (y * z - w * x) * v.z,
                    2.0f * (x * z - w * y) * v.x + 2.0f * (y * z + w * x) * v.y + (1.0f - 2.0f * (x * x + y * y)) * v.z);
}
