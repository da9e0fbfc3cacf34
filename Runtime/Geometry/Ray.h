#pragma once
// A ray: origin and direction, stored as given (never normalised here).
#include "Runtime/Math/Vector3.h"

class Ray
{
public:
    Vector3f m_Origin;
    Vector3f m_Direction;

    Ray() : m_Origin(Vector3f::zero), m_Direction(Vector3f::zero) {}
    Ray(const Vector3f& origin, const Vector3f& direction) : m_Origin(origin), m_Direction(direction) {}

    const Vector3f& GetOrigin() const { return m_Origin; }
    const Vector3f& GetDirection() const { return m_Direction; }
    Vector3f GetPoint(float t) const { return m_Origin + t * m_Direction; }
    // To the infinite line (t unclamped); a zero direction is not guarded.
    float SqrDistToPoint(const Vector3f& p) const
    {
        const float t = Dot(p - m_Origin, m_Direction) / Dot(m_Direction, m_Direction);
        return SqrMagnitude(p - (m_Origin + t * m_Direction));
    }
};
