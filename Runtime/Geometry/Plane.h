#pragma once
// A plane: points p with dot(normal, p) + distance = 0. The positive side
// (signed distance above 0) is the inside of a frustum: frustum planes point
// inwards. No zero-length checks except in NormalizeRobust.
#include "Runtime/Math/Vector3.h"

class Plane
{
public:
    Vector3f normal;
    float distance;

    Plane() : normal(Vector3f::zero), distance(0.0F) {}
    Plane(const Vector3f& n, float d) : normal(n), distance(d) {}

    const Vector3f& GetNormal() const { return normal; }
    float GetDistanceToPoint(const Vector3f& p) const { return Dot(normal, p) + distance; }
    bool GetSide(const Vector3f& p) const { return Dot(normal, p) + distance > 0.0F; }
    void SetNormalAndPosition(const Vector3f& n, const Vector3f& p) { normal = n; distance = -Dot(n, p); }
    void Set3Points(const Vector3f& a, const Vector3f& b, const Vector3f& c)
    {
        normal = Cross(b - a, c - a);
        normal = normal / Magnitude(normal);
        distance = -Dot(normal, a);
    }
    void NormalizeUnsafe()
    {
        const float length = Magnitude(normal);
        normal = normal / length;
        distance /= length;
    }
    void NormalizeRobust()
    {
        float invLength;
        normal = ::NormalizeRobust(normal, invLength);
        distance *= invLength;
    }
};
