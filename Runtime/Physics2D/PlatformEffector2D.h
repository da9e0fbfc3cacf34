#pragma once
// PlatformEffector2D (class 251): its colliders become platforms. With
// one-way on, bodies pass through from below and land on top; the sides can
// be frictionless and without bounce. The decision is made once, when a
// shape contact begins, and holds until the contact ends.
#include "Runtime/Physics2D/Effector2D.h"

class PlatformEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(PlatformEffector2D, Effector2D, 251, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    PlatformEffector2D(const MemLabelId& label, ObjectCreationMode mode);
    ~PlatformEffector2D() override;

    static void InitializeClass();
    void Reset() override;
    void CheckConsistency() override;

    void BeginContactCallback(EffectorContact& contact) override { CalculateContactState(contact); }
    void PreSolveContactCallback(EffectorContact&) override {}
    void ContactUpdateCallback(float) override {}
    bool UseContactUpdate() const override { return false; }
    bool DesignedForTrigger() const override { return false; }
    bool DesignedForNonTrigger() const override { return true; }
    void RecalculateContacts() override { Effector2D::RecalculateContacts(); }

    void CalculateContactState(EffectorContact& contact) const;
    void GroupOneWayContact(EffectorContact& contact) const;

    bool GetUseOneWay() const { return m_UseOneWay; }
    void SetUseOneWay(bool use);
    bool GetUseOneWayGrouping() const { return m_UseOneWayGrouping; }
    void SetUseOneWayGrouping(bool use);
    bool GetUseSideFriction() const { return m_UseSideFriction; }
    void SetUseSideFriction(bool use);
    bool GetUseSideBounce() const { return m_UseSideBounce; }
    void SetUseSideBounce(bool use);
    float GetSurfaceArc() const { return m_SurfaceArc; }
    void SetSurfaceArc(float arc);
    float GetSideArc() const { return m_SideArc; }
    void SetSideArc(float arc);

private:
    bool m_UseOneWay;
    bool m_UseOneWayGrouping;
    bool m_UseSideFriction;
    bool m_UseSideBounce;
    float m_SurfaceArc;
    float m_SideArc;
};
