#pragma once
// A sphere: centre and radius.
#include <cstddef>
#include "Runtime/Math/Vector3.h"

class Sphere
{
public:
    Vector3f m_Center;
    float m_Radius;

    Sphere() : m_Center(Vector3f::zero), m_Radius(0.0F) {}
    Sphere(const Vector3f& center, float radius) : m_Center(center), m_Radius(radius) {}

    const Vector3f& GetCenter() const { return m_Center; }
    float GetRadius() const { return m_Radius; }
    // Always centred on the origin: the radius reaches the farthest point.
    void Set(const Vector3f* points, size_t count);
};
