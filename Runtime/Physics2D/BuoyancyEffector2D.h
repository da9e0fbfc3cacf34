#pragma once
// BuoyancyEffector2D (class 253): its colliders are a fluid with a flat
// surface; every dynamic shape below the surface is lifted by its
// submerged area, carried by an optional flow and damped, once per
// recorded shape contact and fixed step.
#include "Runtime/Physics2D/Effector2D.h"

class BuoyancyEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(BuoyancyEffector2D, Effector2D, 253, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    BuoyancyEffector2D(const MemLabelId& label, ObjectCreationMode mode);
    ~BuoyancyEffector2D() override;

    void Reset() override;
    void CheckConsistency() override;

    void BeginContactCallback(EffectorContact&) override {}
    void PreSolveContactCallback(EffectorContact&) override {}
    void ContactUpdateCallback(float deltaTime) override;
    bool UseContactUpdate() const override { return true; }
    bool DesignedForTrigger() const override { return true; }
    bool DesignedForNonTrigger() const override { return false; }

    float GetSurfaceLevel() const { return m_SurfaceLevel; }
    void SetSurfaceLevel(float level);
    float GetDensity() const { return m_Density; }
    // Wakes the bodies in the fluid.
    void SetDensity(float density);
    float GetLinearDrag() const { return m_LinearDrag; }
    void SetLinearDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetAngularDrag(float drag);
    float GetFlowAngle() const { return m_FlowAngle; }
    void SetFlowAngle(float angle);
    float GetFlowMagnitude() const { return m_FlowMagnitude; }
    void SetFlowMagnitude(float magnitude);
    float GetFlowVariation() const { return m_FlowVariation; }
    void SetFlowVariation(float variation);
    // The world height of the surface.
    float GetSurfaceHeight() const;

private:
    float m_SurfaceLevel;
    float m_Density;
    float m_LinearDrag;
    float m_AngularDrag;
    float m_FlowAngle;
    float m_FlowMagnitude;
    float m_FlowVariation;
};

// The area of the fixture's shape below the world height `surface`, and
// its centroid (left alone when the shape is dry).
float CalculateCircleSubmergedArea(const b2Transform& transform, const b2Fixture* fixture, float surface, b2Vec2& centroid);
float CalculatePolygonSubmergedArea(const b2Transform& transform, const b2Fixture* fixture, float surface, b2Vec2& centroid);
