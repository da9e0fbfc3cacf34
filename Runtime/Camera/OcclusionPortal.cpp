/*
 * Keeps the renderer scene's gate state in step with the portal. Loading and SetIsOpen both end in
 * UpdatePortal, which pushes the computed state once a gate index is set.
 */
#include "Runtime/Camera/OcclusionPortal.h"

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

template<class TransferFunction>
void OcclusionPortal::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Open, "m_Open");
    // Pads after the one-byte bool, so field order and this call are part of the stored layout.
    transfer.Align();
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Size, "m_Size");
}

IMPLEMENT_OBJECT_SERIALIZE(OcclusionPortal)

bool OcclusionPortal::CalculatePortalEnabled() const
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr && gameObject->IsActive())
        return m_Open;
    return true;
}

void OcclusionPortal::UpdatePortal()
{
    // Without this test, -1 would be cast to a huge unsigned gate index.
    if (m_PortalIndex != -1)
        GetRendererScene().SetOcclusionPortalEnabled(unsigned(m_PortalIndex), CalculatePortalEnabled());
}

void OcclusionPortal::SetIsOpen(bool open)
{
    m_Open = open;
    UpdatePortal();
}

void OcclusionPortal::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdatePortal();
}

void OcclusionPortal::Deactivate(DeactivateOperation)
{
    // Writes true directly, because CalculatePortalEnabled returns m_Open for as long as the game
    // object counts as active.
    if (m_PortalIndex != -1)
        GetRendererScene().SetOcclusionPortalEnabled(unsigned(m_PortalIndex), true);
}

void RegisterClass_OcclusionPortal()
{
    RegisterInitializeClassCallback(OcclusionPortal::GetClassIDStatic(), &OcclusionPortal::RegisterClass, nullptr, nullptr, nullptr);
}
