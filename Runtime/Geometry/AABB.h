#pragma once
// Axis-aligned boxes. AABB is centre and half size (the stored form of mesh
// and sub-mesh bounds); MinMaxAABB is two corners and starts empty (+inf
// minimum, -inf maximum) so the first Encapsulate makes it that point. Value
// types: no allocation, callable from any thread.
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

class MinMaxAABB;

class AABB
{
public:
    Vector3f m_Center;
    Vector3f m_Extent;

    AABB() : m_Center(Vector3f::zero), m_Extent(Vector3f::zero) {}
    AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}
    explicit AABB(const MinMaxAABB& box) { FromMinMaxAABB(box); }

    Vector3f& GetCenter() { return m_Center; }
    const Vector3f& GetCenter() const { return m_Center; }
    Vector3f& GetExtent() { return m_Extent; }
    const Vector3f& GetExtent() const { return m_Extent; }
    void SetCenterAndExtent(const Vector3f& c, const Vector3f& e) { m_Center = c; m_Extent = e; }

    Vector3f CalculateMin() const { return m_Center - m_Extent; }
    Vector3f CalculateMax() const { return m_Center + m_Extent; }
    Vector3f GetMin() const { return CalculateMin(); }
    Vector3f GetMax() const { return CalculateMax(); }
    void Expand(float d) { m_Extent = m_Extent + Vector3f(d, d, d); }
    // Through corners and back: rounding may move the box slightly.
    void SlowLossyEncapsulate(const Vector3f& p);
    void FromMinMaxAABB(const MinMaxAABB& box);
    // Closed box: points on a face are inside.
    bool IsInside(const Vector3f& p) const;
    // Bit order: bit 0 of i picks max x, bit 1 max y, bit 2 max z.
    void CalculateVertices(Vector3f out[8]) const;

    bool operator==(const AABB& o) const { return m_Center == o.m_Center && m_Extent == o.m_Extent; }
    bool operator!=(const AABB& o) const { return !(*this == o); }

    static const AABB zero;

    static const char* GetTypeString() { return "AABB"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Center, "m_Center");
        transfer.Transfer(m_Extent, "m_Extent");
    }
};

class MinMaxAABB
{
public:
    Vector3f m_Min;
    Vector3f m_Max;

    MinMaxAABB() { Init(); }
    MinMaxAABB(const Vector3f& min, const Vector3f& max) : m_Min(min), m_Max(max) {}
    explicit MinMaxAABB(const AABB& box) { FromAABB(box); }

    void Init();
    const Vector3f& GetMin() const { return m_Min; }
    const Vector3f& GetMax() const { return m_Max; }
    // A failing comparison keeps the old component: NaN components are ignored.
    void Encapsulate(const Vector3f& p);
    void Encapsulate(const AABB& box);
    void Encapsulate(const MinMaxAABB& box);
    void Expand(float d);
    Vector3f CalculateCenter() const { return (m_Min + m_Max) * 0.5F; }
    Vector3f CalculateExtent() const { return (m_Max - m_Min) * 0.5F; }
    void FromAABB(const AABB& box);
    bool IsValid() const;
    bool IsInside(const Vector3f& p) const;
    // Ring order: the four corners at min z counter-clockwise from (min, min), then at max z.
    void CalculateVertices(Vector3f out[8]) const;
};

// The absolute-matrix rule: no corners are transformed. out may be box.
void TransformAABB(const AABB& box, const Matrix4x4f& matrix, AABB& out);
void TransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out);
void InverseTransformAABB(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out);
Vector3f RotateExtents(const Vector3f& extent, const Matrix3x3f& rotation);
// Eight corners through the matrix as affine points: tighter for sheared matrices.
void TransformAABBSlow(const AABB& box, const Matrix4x4f& matrix, AABB& out);
void TransformAABBSlow(const MinMaxAABB& box, const Matrix4x4f& matrix, MinMaxAABB& out);

float CalculateSqrDistance(const Vector3f& p, const AABB& box);
void CalculateClosestPoint(const Vector3f& p, const AABB& box, Vector3f& closest, float& sqrDistance);
// Touching faces count as contained.
bool IsContainedInAABB(const AABB& inner, const AABB& outer);
