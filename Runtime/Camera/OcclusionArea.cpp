/*
 * Keeps a box relative to its game object and works out its world centre and scaled half size on
 * request. Serialization and Reset touch only the local values; the two global getters look the
 * transform up at each call, and without one they use the local values unscaled and unmoved.
 */
#include "Runtime/Camera/OcclusionArea.h"

#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

template<class TransferFunction>
void OcclusionArea::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_IsViewVolume, "m_IsViewVolume");
    // Pads after the bool so that whatever is stored next starts aligned.
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(OcclusionArea)

const Transform* OcclusionArea::GetTransformPtr() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}

void OcclusionArea::Reset()
{
    Super::Reset();
    // The same defaults as the member initialisers; change both together.
    m_Size = Vector3f(1.0f, 1.0f, 1.0f);
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    m_IsViewVolume = true;
}

Vector3f OcclusionArea::GetGlobalCenter() const
{
    const Transform* transform = GetTransformPtr();
    return transform != nullptr ? transform->TransformPoint(m_Center) : m_Center;
}

Vector3f OcclusionArea::GetGlobalExtents() const
{
    const Transform* transform = GetTransformPtr();
    const Vector3f scale = transform != nullptr ? transform->GetWorldScaleLossy() : Vector3f(1.0f, 1.0f, 1.0f);
    // Rotation is not applied, so these run along the object's own axes. Size (2, 4, 6) under
    // scale (-1, 2, -3) gives (1, 4, 9).
    return Vector3f(std::fabs(m_Size.x * 0.5f * scale.x), std::fabs(m_Size.y * 0.5f * scale.y), std::fabs(m_Size.z * 0.5f * scale.z));
}

void RegisterClass_OcclusionArea()
{
    RegisterInitializeClassCallback(OcclusionArea::GetClassIDStatic(), &OcclusionArea::RegisterClass, &OcclusionArea::InitializeClass, nullptr,
                                    &OcclusionArea::CleanupClass);
}
