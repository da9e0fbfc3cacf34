/*
 * Converts between a box stored as centre and half size and one stored as two corners, and grows,
 * tests, transforms and measures such boxes. Growing goes through the corner form, where adding a
 * point is a comparison per axis, and FromMinMaxAABB turns the result back. The quick transforms
 * work on centre and half size alone, while the slow ones push eight corners through the matrix
 * and gather them into a new box that starts empty. The distance functions take each axis on its
 * own, relative to the centre.
 */
#include "Runtime/Geometry/AABB.h"
#include <algorithm>
#include <cmath>
#include <limits>

const AABB AABB::zero(Vector3f(0.0F, 0.0F, 0.0F), Vector3f(0.0F, 0.0F, 0.0F));

void AABB::SlowLossyEncapsulate(const Vector3f& p)
{
    // With centre x 0 and half size 1, the point x 3 gives corners -1 and 3, so the centre moves
    // to 1 and the half size becomes 2.
    MinMaxAABB box(*this);
    box.Encapsulate(p);
    FromMinMaxAABB(box);
}

void AABB::FromMinMaxAABB(const MinMaxAABB& box)
{
    // An empty box must not come here: +inf plus -inf makes the centre NaN, and the half size
    // becomes -inf.
    m_Center = (box.m_Min + box.m_Max) * 0.5F;
    m_Extent = (box.m_Max - box.m_Min) * 0.5F;
}

bool AABB::IsInside(const Vector3f& p) const
{
    // A NaN coordinate fails both comparisons and so counts as inside on that axis.
    for (int i = 0; i < 3; i++)
        if (p[i] < m_Center[i] - m_Extent[i] || p[i] > m_Center[i] + m_Extent[i])
            return false;
    return true;
}

void AABB::CalculateVertices(Vector3f out[8]) const
{
    const Vector3f min = CalculateMin();
    const Vector3f max = CalculateMax();
    for (int i = 0; i < 8; i++)
        out[i] = Vector3f((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
}

void MinMaxAABB::Init()
{
    const float inf = std::numeric_limits<float>::infinity();
    m_Min = Vector3f(inf, inf, inf);
    m_Max = Vector3f(-inf, -inf, -inf);
}

void MinMaxAABB::Encapsulate(const Vector3f& p)
{
    for (int i = 0; i < 3; i++)
    {
        // Two separate tests rather than an else: the first point put into an empty box has to set
        // both corners.
        if (p[i] < m_Min[i])
            m_Min[i] = p[i];
        if (p[i] > m_Max[i])
            m_Max[i] = p[i];
    }
}

void MinMaxAABB::Encapsulate(const AABB& box)
{
    // Two opposite corners are enough. This form has no empty state, so a zero box still adds its
    // centre as a point.
    Encapsulate(box.CalculateMin());
    Encapsulate(box.CalculateMax());
}

void MinMaxAABB::Encapsulate(const MinMaxAABB& box)
{
    // An empty box's corners are +inf and -inf: taken as points they would
    // grow this box to all of space instead of leaving it as it is.
    if (!box.IsValid())
        return;
    Encapsulate(box.m_Min);
    Encapsulate(box.m_Max);
}

void MinMaxAABB::Expand(float d)
{
    // A negative d shrinks the box, and past the half size the corners cross. An empty box stays
    // empty, as infinity absorbs d.
    m_Min = m_Min - Vector3f(d, d, d);
    m_Max = m_Max + Vector3f(d, d, d);
}

void MinMaxAABB::FromAABB(const AABB& box)
{
    m_Min = box.CalculateMin();
    m_Max = box.CalculateMax();
}

bool MinMaxAABB::IsValid() const
{
    const float inf = std::numeric_limits<float>::infinity();
    // Only the infinite corners mark a box as empty; one whose finite corners have crossed still
    // counts as valid.
    return !(m_Min == Vector3f(inf, inf, inf) || m_Max == Vector3f(-inf, -inf, -inf));
}

bool MinMaxAABB::IsInside(const Vector3f& p) const
{
    for (int i = 0; i < 3; i++)
        if (p[i] < m_Min[i] || p[i] > m_Max[i])
            return false;
    return true;
}

void MinMaxAABB::CalculateVertices(Vector3f out[8]) const
{
    const Vector3f& a = m_Min;
    const Vector3f& b = m_Max;
    out[0] = Vector3f(a.x, a.y, a.z);
    out[1] = Vector3f(b.x, a.y, a.z);
    out[2] = Vector3f(b.x, b.y, a.z);
    out[3] = Vector3f(a.x, b.y, a.z);
    out[4] = Vector3f(a.x, a.y, b.z);
    out[5] = Vector3f(b.x, a.y, b.z);
    out[6] = Vector3f(b.x, b.y, b.z);
    out[7] = Vector3f(a.x, b.y, b.z);
}

void TransformAABB(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    const Vector3f extent = box.m_Extent;
    const Vector3f center = m.MultiplyPoint3(box.m_Center);
    Vector3f e;
    // Absolute values give the furthest reach over all corner signs. A 45 degree turn about z
    // takes half sizes (1, 1, 1) to about (1.414, 1.414, 1).
    for (int i = 0; i < 3; i++)
        e[i] = std::fabs(m.Get(i, 0)) * extent.x + std::fabs(m.Get(i, 1)) * extent.y + std::fabs(m.Get(i, 2)) * extent.z;
    out.m_Center = center;
    out.m_Extent = e;
}

Vector3f RotateExtents(const Vector3f& extent, const Matrix3x3f& m)
{
    Vector3f e;
    for (int i = 0; i < 3; i++)
        e[i] = std::fabs(m.Get(i, 0)) * extent.x + std::fabs(m.Get(i, 1)) * extent.y + std::fabs(m.Get(i, 2)) * extent.z;
    return e;
}

void TransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out)
{
    Matrix3x3f m;
    QuaternionToMatrix(rotation, m);
    const Vector3f extent = RotateExtents(box.m_Extent, m);
    const Vector3f center = m.MultiplyVector3(box.m_Center) + position;
    out.m_Center = center;
    out.m_Extent = extent;
}

void InverseTransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out)
{
    Matrix3x3f m;
    // Negating x, y and z inverts the rotation only for a unit quaternion.
    QuaternionToMatrix(Quaternionf(-rotation.x, -rotation.y, -rotation.z, rotation.w), m);
    const Vector3f extent = RotateExtents(box.m_Extent, m);
    // The position comes off before the rotation, undoing TransformAABB's steps in reverse order.
    const Vector3f center = m.MultiplyVector3(box.m_Center - position);
    out.m_Center = center;
    out.m_Extent = extent;
}

void TransformAABBSlow(const AABB& box, const Matrix4x4f& matrix, AABB& out)
{
    Vector3f corners[8];
    box.CalculateVertices(corners);
    MinMaxAABB result;
    for (const Vector3f& c : corners)
        result.Encapsulate(matrix.MultiplyPoint3(c));
    out.FromMinMaxAABB(result);
}

void TransformAABBSlow(const MinMaxAABB& box, const Matrix4x4f& matrix, MinMaxAABB& out)
{
    Vector3f corners[8];
    box.CalculateVertices(corners);
    MinMaxAABB result;
    for (const Vector3f& c : corners)
        result.Encapsulate(matrix.MultiplyPoint3(c));
    out = result;
}

float CalculateSqrDistance(const Vector3f& p, const AABB& box)
{
    float sum = 0.0F;
    for (int i = 0; i < 3; i++)
    {
        const float d = p[i] - box.m_Center[i];
        const float e = box.m_Extent[i];
        // For centre 0 and half sizes 1, the point (3, 0.5, -2) adds 4, 0 and 1, giving 5.
        if (d < -e)
            sum += (d + e) * (d + e);
        else if (d > e)
            sum += (d - e) * (d - e);
    }
    return sum;
}

void CalculateClosestPoint(const Vector3f& p, const AABB& box, Vector3f& closest, float& sqrDistance)
{
    Vector3f d = p - box.m_Center;
    float sum = 0.0F;
    for (int i = 0; i < 3; i++)
    {
        const float e = box.m_Extent[i];
        if (d[i] < -e)
        {
            // The sum needs the offset before it is clamped to the face on the next line.
            sum += (d[i] + e) * (d[i] + e);
            d[i] = -e;
        }
        else if (d[i] > e)
        {
            sum += (d[i] - e) * (d[i] - e);
            d[i] = e;
        }
    }
    if (sum == 0.0F)
    {
        // The point itself is returned, since centre plus offset could differ from it by rounding.
        closest = p;
        sqrDistance = 0.0F;
    }
    else
    {
        closest = box.m_Center + d;
        sqrDistance = sum;
    }
}

bool IsContainedInAABB(const AABB& inner, const AABB& outer)
{
    for (int i = 0; i < 3; i++)
    {
        // Written as a negated comparison so that a NaN bound on either box means not contained.
        if (!(inner.m_Center[i] + inner.m_Extent[i] <= outer.m_Center[i] + outer.m_Extent[i]))
            return false;
        if (!(inner.m_Center[i] - inner.m_Extent[i] >= outer.m_Center[i] - outer.m_Extent[i]))
            return false;
    }
    return true;
}
