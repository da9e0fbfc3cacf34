/*
 * Keeps the global list of light probe groups. A node inside the group is linked by AddToManager
 * and unlinked by RemoveFromManager or the destructor; nothing of the group's own is stored.
 */
#include "Runtime/Graphics/LightProbeGroup/LightProbeGroup.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

LightProbeGroup::LightProbeGroupList& GetLightProbeGroups()
{
    // Made on first use, so no static initialiser depends on another unit's.
    static LightProbeGroup::LightProbeGroupList s_Groups;
    return s_Groups;
}

LightProbeGroup::LightProbeGroup(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_ListNode(this)
{
}

LightProbeGroup::~LightProbeGroup()
{
    // The list points into the group's own memory, so a node left linked here would dangle.
    m_ListNode.RemoveFromList();
}

template<class TransferFunction>
void LightProbeGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(LightProbeGroup)

void LightProbeGroup::AddToManager()
{
    GetLightProbeGroups().push_front(m_ListNode);
}

void LightProbeGroup::RemoveFromManager()
{
    m_ListNode.RemoveFromList();
}

void RegisterClass_LightProbeGroup()
{
    RegisterInitializeClassCallback(LightProbeGroup::GetClassIDStatic(), &LightProbeGroup::RegisterClass, nullptr, nullptr, nullptr);
}
