#pragma once
// What the scene queries read of a terrain collider: the reciprocals of its
// terrain's size along x, y and z, cached when its shape is made. The
// terrain area derives the registered class (154) from this one; it is not
// registered itself.
#include "Runtime/Dynamics/Collider.h"

class TerrainCollider : public Collider
{
public:
    TerrainCollider(const MemLabelId& label, ObjectCreationMode mode) : Collider(label, mode) {}
    bool SupportsTrigger() const override { return false; }
    const Vector3f& GetCachedInvSize() const { return m_CachedInvSize; }

protected:
    Vector3f m_CachedInvSize = Vector3f::one;
};
