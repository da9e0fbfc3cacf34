#pragma once
// The ears of the scene: class 81. Every enabled listener registers with
// the audio manager and the first registered one is the listener the
// sources measure against. Each update hands the listener's position,
// velocity and orientation to the kit as its listener 0; the first update
// after enabling reports zero velocity. The script filters on the
// listener's game object are put on the "FX_IgnoreVol" group, so they
// process every source that does not bypass the listener effects.
//
// Stored form: the Behaviour base alone. Main thread only.
#include "Runtime/Audio/AudioBehaviour.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"

class AudioListener : public AudioBehaviour
{
    REGISTER_DERIVED_CLASS(AudioListener, AudioBehaviour, 81, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioListener(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioListener() override;

    void Update() override;
    void FixedUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Puts the filters of the game object's components on "FX_IgnoreVol".
    void ApplyFilters();
    // Lets the kit units of those filters go (the kit is closing).
    void Cleanup();

    const Vector3f& GetPosition() const { return m_LastPosition; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    const Matrix4x4f& GetWorldToLocalMatrix() const { return m_WorldToLocal; }
    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }
    // 0 lets the next update choose again.
    void SetVelocityUpdateMode(int mode) { m_VelocityUpdateMode = mode; }

    static void InitializeClass();

private:
    void DoUpdate();
    void ResolveUpdateMode();
    static void OnDidAddComponent(void* receiver, int, MessageData&);

    Vector3f m_LastPosition;
    Vector3f m_Velocity;
    int m_VelocityUpdateMode;
    Matrix4x4f m_WorldToLocal;
    ListNode<AudioListener> m_Node;
};

template<class TransferFunction>
void AudioListener::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
