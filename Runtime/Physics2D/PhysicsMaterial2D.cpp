/*
 * Holds friction and bounciness and keeps both finite and between 0 and kMaxValue. The setters and
 * the load path share one clamp helper and differ in what they fall back on: a setter passes the
 * current value, CheckConsistency the default. Transfer moves the two fields to or from storage
 * and runs CheckConsistency after a read.
 */
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    // Stored values are shown with the material's own slider.
    const int kMaterialMetaFlags = 0x800;

    float ClampMaterialValue(float value, float old)
    {
        // Finiteness is tested first, so infinity returns old and does not become the maximum: -3
        // gives 0, 250000 gives 100000, NaN gives old.
        return std::isfinite(value) ? std::min(std::max(value, 0.0f), PhysicsMaterial2D::kMaxValue) : old;
    }
}

PhysicsMaterial2D::PhysicsMaterial2D(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Friction(kDefaultFriction), m_Bounciness(kDefaultBounciness)
{
}

PhysicsMaterial2D::~PhysicsMaterial2D() {}

template<class TransferFunction>
void PhysicsMaterial2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Friction, "friction", kMaterialMetaFlags);
    transfer.Transfer(m_Bounciness, "bounciness", kMaterialMetaFlags);
    if (transfer.IsReading())
        CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(PhysicsMaterial2D)

void PhysicsMaterial2D::Reset()
{
    Super::Reset();
    m_Friction = kDefaultFriction;
    m_Bounciness = kDefaultBounciness;
}

// The default stands in for an unusable stored value, so a NaN friction loads as 0.4.
void PhysicsMaterial2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Stored materials are outside data.
    m_Friction = ClampMaterialValue(m_Friction, kDefaultFriction);
    m_Bounciness = ClampMaterialValue(m_Bounciness, kDefaultBounciness);
}

void PhysicsMaterial2D::SetFriction(float friction) { m_Friction = ClampMaterialValue(friction, m_Friction); }
void PhysicsMaterial2D::SetBounciness(float bounciness) { m_Bounciness = ClampMaterialValue(bounciness, m_Bounciness); }

void RegisterClass_PhysicsMaterial2D()
{
    RegisterInitializeClassCallback(PhysicsMaterial2D::GetClassIDStatic(), &PhysicsMaterial2D::RegisterClass, nullptr, nullptr, nullptr);
}
