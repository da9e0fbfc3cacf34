#pragma once
// A spherical reverberant region: class 167. Each enabled zone owns one kit
// 3D reverb at its transform's position with an inner (minimum) and outer
// (maximum) distance; the kit weighs the zones against the listener. The
// properties come from a row of ReverbPresets (preset 0 to 26) or, for any
// other preset number (27, the user preset; a damaged negative one alike),
// from the zone's own fields laid over row 0.
//
// Life: enabled zones are listed with the audio manager, which moves them
// every frame after the sources, releases their kit reverbs when the kit
// closes and makes them again after it restarts. A disabled zone keeps its
// kit reverb, deactivated. With audio disabled no kit reverb exists and the
// zone is still listed.
//
// Outside data and scripts: VerifyValues clamps every field to its range
// (NaN to the lower bound) before anything reaches the kit. Main thread only.
#include "External/FMOD/fmod.hpp"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Utilities/LinkedList.h"

// A property setter of the zone: store, clamp, push to the kit.
#define AUDIO_REVERB_ZONE_PROPERTY(TYPE, NAME, FIELD) \
    TYPE Get##NAME() const { return FIELD; }          \
    void Set##NAME(TYPE value)                        \
    {                                                 \
        FIELD = value;                                \
        VerifyValues();                               \
        SetFMODValues();                              \
    }

class AudioReverbZone : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioReverbZone, Behaviour, 167, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioReverbZone(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioReverbZone() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Creates (when there is none) and activates the kit reverb, then pushes
    // the values; nothing while audio is disabled.
    void Init();
    // Releases the kit reverb (the kit is closing or the zone goes).
    void Cleanup();
    // The 3D attributes and the properties of the current preset.
    void SetFMODValues();
    FMOD_REVERB_PROPERTIES GetReverbProperty(int preset) const;
    // Copies GetReverbProperty(m_ReverbPreset) into the fields; the rolloff
    // factor becomes 0.
    void ChangeProperties();
    void VerifyValues();

    // A new preset's values replace the zone's and reach the kit at once.
    void SetReverbPreset(int preset);
    int GetReverbPreset() const { return m_ReverbPreset; }
    float GetMinDistance() const { return m_MinDistance; }
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetMinDistance(float distance);
    void SetMaxDistance(float distance);

    AUDIO_REVERB_ZONE_PROPERTY(int, Room, m_Room)
    AUDIO_REVERB_ZONE_PROPERTY(int, RoomHF, m_RoomHF)
    AUDIO_REVERB_ZONE_PROPERTY(int, RoomLF, m_RoomLF)
    AUDIO_REVERB_ZONE_PROPERTY(float, DecayTime, m_DecayTime)
    AUDIO_REVERB_ZONE_PROPERTY(float, DecayHFRatio, m_DecayHFRatio)
    AUDIO_REVERB_ZONE_PROPERTY(int, Reflections, m_Reflections)
    AUDIO_REVERB_ZONE_PROPERTY(float, ReflectionsDelay, m_ReflectionsDelay)
    AUDIO_REVERB_ZONE_PROPERTY(int, Reverb, m_Reverb)
    AUDIO_REVERB_ZONE_PROPERTY(float, ReverbDelay, m_ReverbDelay)
    AUDIO_REVERB_ZONE_PROPERTY(float, HFReference, m_HFReference)
    AUDIO_REVERB_ZONE_PROPERTY(float, LFReference, m_LFReference)
    AUDIO_REVERB_ZONE_PROPERTY(float, RoomRolloffFactor, m_RoomRolloffFactor)
    AUDIO_REVERB_ZONE_PROPERTY(float, Diffusion, m_Diffusion)
    AUDIO_REVERB_ZONE_PROPERTY(float, Density, m_Density)

    FMOD::Reverb* GetFMODReverb() const { return m_FMODReverb; }
    bool IsListed() const { return m_Node.IsInList(); }
    ListNode<AudioReverbZone>& GetManagerNode() { return m_Node; }

private:
    void SetDefaults();
    void Push3DAttributes();

    ListNode<AudioReverbZone> m_Node;
    float m_MinDistance;
    float m_MaxDistance;
    int32_t m_ReverbPreset;
    int32_t m_Room;
    int32_t m_RoomHF;
    int32_t m_RoomLF;
    float m_DecayTime;
    float m_DecayHFRatio;
    int32_t m_Reflections;
    float m_ReflectionsDelay;
    int32_t m_Reverb;
    float m_ReverbDelay;
    float m_HFReference;
    float m_LFReference;
    float m_RoomRolloffFactor;
    float m_Diffusion;
    float m_Density;
    FMOD::Reverb* m_FMODReverb;
};

template<class TransferFunction>
void AudioReverbZone::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_MinDistance, "m_MinDistance");
    transfer.Transfer(m_MaxDistance, "m_MaxDistance");
    transfer.Transfer(m_ReverbPreset, "m_ReverbPreset");
    transfer.Transfer(m_Room, "m_Room");
    transfer.Transfer(m_RoomHF, "m_RoomHF");
    transfer.Transfer(m_DecayTime, "m_DecayTime");
    transfer.Transfer(m_DecayHFRatio, "m_DecayHFRatio");
    transfer.Transfer(m_Reflections, "m_Reflections");
    transfer.Transfer(m_ReflectionsDelay, "m_ReflectionsDelay");
    transfer.Transfer(m_Reverb, "m_Reverb");
    transfer.Transfer(m_ReverbDelay, "m_ReverbDelay");
    transfer.Transfer(m_HFReference, "m_HFReference");
    transfer.Transfer(m_RoomRolloffFactor, "m_RoomRolloffFactor");
    transfer.Transfer(m_Diffusion, "m_Diffusion");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_LFReference, "m_LFReference");
    transfer.Transfer(m_RoomLF, "m_RoomLF");
}
