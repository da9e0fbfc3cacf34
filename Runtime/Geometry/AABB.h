#pragma once
// An axis-aligned box as its centre and half-extents, and the inclusive
// overlap test (boxes that touch intersect).
#include <cmath>
#include "Runtime/Math/Vector3.h"

class AABB
{
public:
    AABB() : m_Center(0.0f, 0.0f, 0.0f), m_Extent(0.0f, 0.0f, 0.0f) {}
    AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}

    const Vector3f& GetCenter() const { return m_Center; }
    const Vector3f& GetExtent() const { return m_Extent; }

    Vector3f m_Center;
    Vector3f m_Extent;
};

inline bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b)
{
    return std::fabs(a.m_Center.x - b.m_Center.x) <= a.m_Extent.x + b.m_Extent.x &&
           std::fabs(a.m_Center.y - b.m_Center.y) <= a.m_Extent.y + b.m_Extent.y &&
           std::fabs(a.m_Center.z - b.m_Center.z) <= a.m_Extent.z + b.m_Extent.z;
}
