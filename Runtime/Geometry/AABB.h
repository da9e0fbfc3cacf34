#pragma once
// An axis-aligned box as centre and half-size (extent) on each axis.
#include <cmath>
#include "Runtime/Math/Vector3.h"

class AABB
{
public:
    Vector3f m_Center;
    Vector3f m_Extent;

    AABB() : m_Center(0.0F, 0.0F, 0.0F), m_Extent(0.0F, 0.0F, 0.0F) {}
    AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}

    const Vector3f& GetCenter() const { return m_Center; }
    const Vector3f& GetExtent() const { return m_Extent; }
    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }

    bool operator==(const AABB& b) const { return m_Center == b.m_Center && m_Extent == b.m_Extent; }
    bool operator!=(const AABB& b) const { return !(*this == b); }

    // "m_Center", "m_Extent".
    static const char* GetTypeString() { return "AABB"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Center, "m_Center");
        transfer.Transfer(m_Extent, "m_Extent");
    }
};

// Boxes that touch intersect.
inline bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b)
{
    return std::fabs(a.m_Center.x - b.m_Center.x) <= a.m_Extent.x + b.m_Extent.x &&
           std::fabs(a.m_Center.y - b.m_Center.y) <= a.m_Extent.y + b.m_Extent.y &&
           std::fabs(a.m_Center.z - b.m_Center.z) <= a.m_Extent.z + b.m_Extent.z;
}
