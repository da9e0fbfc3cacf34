#pragma once
// OcclusionPortal (class 41): stands for one gate of the scene's baked
// occlusion data. A closed portal on an active game object blocks its gate;
// any other portal leaves it open. The gate index is given by the occlusion
// module when the renderer scene builds its gate states (-1 until then);
// from then on every change reaches the renderer scene's gate buffer at
// once. Main thread.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Vector3.h"

class OcclusionPortal : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(OcclusionPortal, Korvi::Component, 41, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    OcclusionPortal(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    ~OcclusionPortal() override {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Opens the gate, whatever m_Open says: a portal without an active game
    // object never blocks.
    void Deactivate(DeactivateOperation operation) override;

    // m_Open on an active game object, else true.
    bool CalculatePortalEnabled() const;
    void SetIsOpen(bool open);
    bool GetIsOpen() const { return m_Open; }
    int GetPortalIndex() const { return m_PortalIndex; }
    void SetPortalIndex(int index) { m_PortalIndex = index; }
    const Vector3f& GetCenter() const { return m_Center; }
    const Vector3f& GetSize() const { return m_Size; }

private:
    void UpdatePortal();

    bool m_Open = true;
    Vector3f m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_Size = Vector3f(1.0f, 1.0f, 1.0f);
    int m_PortalIndex = -1;
};
