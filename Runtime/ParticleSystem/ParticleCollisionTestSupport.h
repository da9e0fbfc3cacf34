/*
 * Answers swept-sphere queries with closed-form arithmetic, so a test can work out the expected
 * hit by hand. BatchIntersect passes each ray to Sweep once per shape, keeps the smallest fraction
 * of the move and packs the hits at the front of the results. The other queries are stubs that
 * find nothing. Construction replaces the global raycast interface and destruction puts the former
 * one back, so nested worlds must end in reverse order.
 */
#pragma once
// A world of analytic shapes for the particle collision and trigger tests:
// infinite planes and spheres hit by swept spheres (the nearest hit per ray;
// with interior collisions a sweep starting inside a sphere hits at its start,
// the normal pointing from the surface to the start). It installs itself as
// the raycast interface and records every batch it is asked.
#include <cmath>
#include <vector>
#include "Runtime/Interfaces/IRaycast.h"

class AnalyticRaycast : public IRaycast
{
public:
    struct Shape
    {
        bool sphere;
        Vector3f point;   // a point of the plane, or the centre
        Vector3f normal;  // planes: unit normal
        float radius;     // spheres
        int colliderID, receiverID;
    };
    std::vector<Shape> shapes;
    // Grows in step with roomGiven, one entry per BatchIntersect call, even when shapeLimit turns
    // the query away.
    std::vector<std::vector<BatchedRaycast>> batches;
    std::vector<size_t> roomGiven;

    AnalyticRaycast() : m_Previous(GetRaycastInterface()) { SetRaycastInterface(this); }
    ~AnalyticRaycast() override { SetRaycastInterface(m_Previous); }

    void AddPlane(const Vector3f& point, const Vector3f& normal, int colliderID, int receiverID)
    {
        shapes.push_back({false, point, normal, 0.0F, colliderID, receiverID});
    }
    void AddSphere(const Vector3f& centre, float radius, int colliderID, int receiverID)
    {
        shapes.push_back({true, centre, Vector3f::zero, radius, colliderID, receiverID});
    }

    int BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results, uint32_t, bool, int shapeLimit,
                       int, bool interior) override
    {
        batches.emplace_back(rays.begin(), rays.end());
        roomGiven.push_back(results.size());
        if (shapeLimit < 1)
            return 0;
        int n = 0;
        for (const BatchedRaycast& ray : rays)
        {
            if (size_t(n) >= results.size())
                break;
            // Starts above the valid range of 0 to 1. Sweep may return a fraction beyond the end
            // of the move, so the nearest one is checked against 1 after the loop.
            float best = 2.0F;
            BatchedRaycastResult hit = {};
            for (const Shape& s : shapes)
            {
                float t;
                Vector3f point, normal;
                if (Sweep(s, ray, interior, t, point, normal) && t < best)
                {
                    best = t;
                    hit = {ray.index, point, normal, s.colliderID, s.receiverID};
                }
            }
            // A miss takes no slot, so results do not line up with rays; ray.index ties each hit
            // to its ray.
            if (best <= 1.0F)
                results[size_t(n++)] = hit;
        }
        return n;
    }
    void BatchOverlap(dynamic_array<BatchedOverlap>&, Collider* const*, int) override {}
    bool Raycast(const Ray&, float, int, int, RaycastHit&) override { return false; }
    void RaycastAll(const Ray&, float, int, int, dynamic_array<RaycastHit>&) override {}
    GameObject* GetGameObjectForRaycastHit(const RaycastHit&) override { return nullptr; }

private:
    static bool Sweep(const Shape& s, const BatchedRaycast& ray, bool interior, float& t, Vector3f& point, Vector3f& normal)
    {
        const Vector3f d = ray.to - ray.from;
        if (!s.sphere)
        {
            // Gap between the swept sphere's surface and the plane. From height 0.1 with radius
            // 0.05 and a move of -0.1, the gap is 0.05 and t is 0.5.
            const float start = Dot(ray.from - s.point, s.normal) - ray.radius;
            const float along = Dot(d, s.normal);
            // Planes are one-sided: a start that overlaps or lies behind gives no hit, nor does a
            // parallel or receding move. Rejecting along = 0 also protects the division.
            if (start < 0.0F || along >= 0.0F)
                return false;
            t = -start / along;
            normal = s.normal;
            point = ray.from + d * t - s.normal * ray.radius;
            return true;
        }
        const float reach = s.radius + ray.radius;
        const Vector3f m = ray.from - s.point;
        if (SqrMagnitude(m) < reach * reach)
        {
            if (!interior)
                return false;
            t = 0.0F;
            normal = Normalize(m);
            point = s.point + normal * s.radius;
            return true;
        }
        // Solves a*t*t + 2*b*t + c = 0 for the centre reaching distance reach. With reach 1.1, a
        // start 1.2 above the centre and a move of -0.2: a = 0.04, b = -0.24, c = 0.23, the root
        // of disc is 0.22 and t = 0.5.
        const float a = Dot(d, d), b = Dot(m, d), c = Dot(m, m) - reach * reach;
        const float disc = b * b - a * c;
        if (a <= 0.0F || disc < 0.0F)
            return false;
        t = (-b - std::sqrt(disc)) / a;
        // The start is outside here, so a negative entry root means the sphere lies behind the
        // move.
        if (t < 0.0F)
            return false;
        normal = Normalize(ray.from + d * t - s.point);
        point = s.point + normal * s.radius;
        return true;
    }
    IRaycast* m_Previous;
};
