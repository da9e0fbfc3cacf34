#pragma once
// Behaviour: the base of every component that can be switched on and off and
// that wants per-frame calls. A behaviour is registered with its update
// managers exactly while m_Enabled is set and its game object is active in
// the hierarchy; UpdateEnabledState keeps that rule, and subclasses say in
// AddToManager/RemoveFromManager which managers they join (BehaviourManager.h).
//
// Main thread only.
#include <cstdint>
#include "Runtime/BaseClasses/GameObject.h"

class Object;

// "m_Enabled" is shown as a check box and kept out of the inspector's list.
enum { kBehaviourEnabledMetaFlags = 0x101 };

class Behaviour : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(Behaviour, Korvi::Component, 8, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    Behaviour(const MemLabelId& label, ObjectCreationMode mode)
        : Korvi::Component(label, mode), m_Enabled(1), m_IsAdded(0) {}
    ~Behaviour() override { ThreadedCleanup(); }

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(DeactivateOperation operation) override;

    virtual void Update() {}
    virtual void FixedUpdate() {}
    virtual void LateUpdate() {}
    virtual void SetEnabled(bool value);
    virtual void AddToManager() = 0;
    virtual void RemoveFromManager() = 0;

    bool GetEnabled() const { return m_Enabled != 0; }
    // Whether the behaviour is registered with its managers now.
    bool IsAddedToManager() const { return m_IsAdded != 0; }
    void UpdateEnabledState(bool active);

    void ThreadedCleanup() {}

    static void InitializeClass();
    static void CleanupClass();

private:
    uint8_t m_Enabled;
    uint8_t m_IsAdded;
};

// Derived behaviours transfer their base first, so this stays in the header.
template<class TransferFunction>
void Behaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", kBehaviourEnabledMetaFlags);
    transfer.Align();
}

// Destroys the object after delay seconds (through the delayed-call manager,
// modes fixed step, frame and on-clear). A null object queues a call for
// instance ID 0, which is dropped when it falls due.
void DestroyObjectDelayed(Object* object, float delay = 0.0f);
