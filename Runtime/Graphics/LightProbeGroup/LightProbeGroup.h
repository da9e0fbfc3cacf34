#pragma once
// LightProbeGroup (class 220): marks where light probes were placed. In the
// player it stores nothing of its own (the behaviour's fields alone) and is
// linked into one global list while it is enabled and its game object is
// active. The list lives for the whole run. Main thread only.
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Utilities/LinkedList.h"

class LightProbeGroup : public Behaviour
{
    REGISTER_DERIVED_CLASS(LightProbeGroup, Behaviour, 220, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef List<ListNode<LightProbeGroup>> LightProbeGroupList;

    LightProbeGroup(const MemLabelId& label, ObjectCreationMode mode);
    ~LightProbeGroup() override;

    // Links the group at the front of the list (once); unlinks it.
    void AddToManager() override;
    void RemoveFromManager() override;
    bool IsInManager() const { return m_ListNode.IsInList(); }

private:
    ListNode<LightProbeGroup> m_ListNode;
};

// The groups that are enabled and active, the most recently linked first.
LightProbeGroup::LightProbeGroupList& GetLightProbeGroups();
