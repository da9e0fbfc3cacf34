/*
 * Gives a zone in the scene its own reverb object in the FMOD system and keeps that object's
 * position, distances and properties in step with the component. Adding the zone to the manager
 * creates or reactivates the kit reverb, the per-frame update moves it, and removal deactivates it
 * but keeps it for the next add; release waits for cleanup. The preset number decides whether the
 * sent properties come from the preset table or from the zone's own fields. The kit pointer may be
 * null throughout, as when audio is disabled or creation failed, and the fields can still be
 * changed then.
 */
#include "Runtime/Audio/AudioReverbZone.h"
#include <limits>
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/ReverbPresets.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioReverbZone)

namespace
{
    const int kDefaultPreset = 1;

    // Expects lo <= hi. With the range -10000 to 1000, 1500 becomes 1000 and -20000 becomes
    // -10000.
    int ClampInt(int v, int lo, int hi)
    {
        return v < lo ? lo : (v > hi ? hi : v);
    }

    bool AudioRuns()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr && !manager->IsAudioDisabled() && manager->GetFMODSystem() != nullptr;
    }
}

AudioReverbZone::AudioReverbZone(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_Node(this), m_FMODReverb(nullptr)
{
    SetDefaults();
}

AudioReverbZone::~AudioReverbZone()
{
    // Cleanup nulls the pointer after release, so running it here after MainThreadCleanup does not
    // release the kit reverb twice.
    Cleanup();
    m_Node.RemoveFromList();
}

void AudioReverbZone::SetDefaults()
{
    m_MinDistance = 10.0f;
    m_MaxDistance = 15.0f;
    m_ReverbPreset = kDefaultPreset;
    // Must follow the preset assignment, since the reverb fields are filled from the row that
    // number selects.
    ChangeProperties();
}

void AudioReverbZone::Reset()
{
    Super::Reset();
    SetDefaults();
}

void AudioReverbZone::MainThreadCleanup()
{
    Cleanup();
    m_Node.RemoveFromList();
    Super::MainThreadCleanup();
}

void AudioReverbZone::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // With a table preset the loaded reverb fields are overwritten from the table, so the preset
    // number wins over saved values that differ from it.
    ChangeProperties();
    SetFMODValues();
}

void AudioReverbZone::CheckConsistency()
{
    Super::CheckConsistency();
    VerifyValues();
}

void AudioReverbZone::VerifyValues()
{
    // The minimum first: the maximum is compared with the corrected minimum.
    m_MinDistance = AudioClampRange(m_MinDistance, 0.0f, std::numeric_limits<float>::max());
    // With a maximum of 15, raising the minimum to 20 also lifts the maximum to 20; lowering the
    // maximum to 5 under a minimum of 10 leaves it at 10.
    m_MaxDistance = AudioClampRange(m_MaxDistance, m_MinDistance, std::numeric_limits<float>::max());
    m_Room = ClampInt(m_Room, -10000, 0);
    m_RoomHF = ClampInt(m_RoomHF, -10000, 0);
    m_RoomLF = ClampInt(m_RoomLF, -10000, 0);
    m_DecayTime = AudioClampRange(m_DecayTime, 0.1f, 20.0f);
    m_DecayHFRatio = AudioClampRange(m_DecayHFRatio, 0.1f, 2.0f);
    m_Reflections = ClampInt(m_Reflections, -10000, 1000);
    m_ReflectionsDelay = AudioClampRange(m_ReflectionsDelay, 0.0f, 0.3f);
    m_Reverb = ClampInt(m_Reverb, -10000, 2000);
    m_ReverbDelay = AudioClampRange(m_ReverbDelay, 0.0f, 0.1f);
    m_HFReference = AudioClampRange(m_HFReference, 1000.0f, 20000.0f);
    m_LFReference = AudioClampRange(m_LFReference, 20.0f, 1000.0f);
    m_RoomRolloffFactor = AudioClampRange(m_RoomRolloffFactor, 0.0f, 10.0f);
    m_Diffusion = AudioClampRange(m_Diffusion, 0.0f, 100.0f);
    m_Density = AudioClampRange(m_Density, 0.0f, 100.0f);
}

FMOD_REVERB_PROPERTIES AudioReverbZone::GetReverbProperty(int preset) const
{
    if (const FMOD_REVERB_PROPERTIES* row = GetReverbPresetRow(preset))
        return *row;
    // No table row for this number: start from row 0 so that the members the zone has no field for
    // hold defined values, then lay the zone's own fields over it.
    FMOD_REVERB_PROPERTIES properties = ReverbPresets[0];
    properties.Room = m_Room;
    properties.RoomHF = m_RoomHF;
    properties.RoomLF = m_RoomLF;
    properties.DecayTime = m_DecayTime;
    properties.DecayHFRatio = m_DecayHFRatio;
    properties.Reflections = m_Reflections;
    properties.ReflectionsDelay = m_ReflectionsDelay;
    properties.Reverb = m_Reverb;
    properties.ReverbDelay = m_ReverbDelay;
    properties.HFReference = m_HFReference;
    properties.LFReference = m_LFReference;
    properties.Diffusion = m_Diffusion;
    properties.Density = m_Density;
    return properties;
}

// For a preset without a table row this copies the fields onto themselves, so the values last in
// force stay as the starting point for editing.
void AudioReverbZone::ChangeProperties()
{
    const FMOD_REVERB_PROPERTIES p = GetReverbProperty(m_ReverbPreset);
    m_Room = p.Room;
    m_RoomHF = p.RoomHF;
    m_RoomLF = p.RoomLF;
    m_DecayTime = p.DecayTime;
    m_DecayHFRatio = p.DecayHFRatio;
    m_Reflections = p.Reflections;
    m_ReflectionsDelay = p.ReflectionsDelay;
    m_Reverb = p.Reverb;
    m_ReverbDelay = p.ReverbDelay;
    m_HFReference = p.HFReference;
    m_LFReference = p.LFReference;
    m_Diffusion = p.Diffusion;
    m_Density = p.Density;
    m_RoomRolloffFactor = 0.0f;
}

void AudioReverbZone::SetReverbPreset(int preset)
{
    if (preset == m_ReverbPreset)
        return;
    m_ReverbPreset = preset;
    ChangeProperties();
    // The per-frame update moves the kit reverb only; the new values reach
    // it here.
    SetFMODValues();
}

void AudioReverbZone::SetMinDistance(float distance)
{
    m_MinDistance = distance;
    VerifyValues();
    SetFMODValues();
}

void AudioReverbZone::SetMaxDistance(float distance)
{
    m_MaxDistance = distance;
    VerifyValues();
    SetFMODValues();
}

// Does not test the kit pointer itself; callers must have done so. A zone without a game object or
// transform is placed at the origin.
void AudioReverbZone::Push3DAttributes()
{
    const Transform* transform = GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponentTransform() : nullptr;
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    const FMOD_VECTOR kitPosition = {position.x, position.y, position.z};
    m_FMODReverb->set3DAttributes(&kitPosition, m_MinDistance, m_MaxDistance);
}

void AudioReverbZone::SetFMODValues()
{
    if (m_FMODReverb == nullptr)
        return;
    Push3DAttributes();
    // Read through the preset again, not straight from the fields, so while a table preset is
    // chosen the kit gets the table's values whatever the fields hold.
    const FMOD_REVERB_PROPERTIES properties = GetReverbProperty(m_ReverbPreset);
    m_FMODReverb->setProperties(&properties);
}

void AudioReverbZone::Update()
{
    if (m_FMODReverb != nullptr && AudioRuns())
        Push3DAttributes();
}

void AudioReverbZone::Init()
{
    if (!AudioRuns())
        return;
    AudioManager& manager = GetAudioManager();
    FMOD::System* system = manager.GetFMODSystem();
    // A zone that was removed and added again still has its kit reverb and only needs it made
    // active.
    if (m_FMODReverb == nullptr)
    {
        const FMOD_RESULT result = system->createReverb(&m_FMODReverb);
        if (result != FMOD_OK)
        {
            // Null is what the other methods test for, so a failed creation leaves the zone
            // without sound effect but otherwise usable; the next Init tries again.
            m_FMODReverb = nullptr;
            ErrorString(FMOD_ErrorString(result));
        }
    }
    if (m_FMODReverb != nullptr)
        m_FMODReverb->setActive(true);
    manager.FixMasterGroupRouting();
    SetFMODValues();
    system->update();
}

void AudioReverbZone::Cleanup()
{
    if (m_FMODReverb == nullptr)
        return;
    m_FMODReverb->release();
    m_FMODReverb = nullptr;
}

void AudioReverbZone::AddToManager()
{
    Init();
    // The zone joins the manager's list even if Init made no kit reverb.
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddAudioReverbZone(m_Node);
}

void AudioReverbZone::RemoveFromManager()
{
    if (m_FMODReverb != nullptr)
        m_FMODReverb->setActive(false);
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioReverbZone(m_Node);
    else
        m_Node.RemoveFromList();
}

void RegisterClass_AudioReverbZone()
{
    RegisterInitializeClassCallback(AudioReverbZone::GetClassIDStatic(), &AudioReverbZone::RegisterClass, nullptr, nullptr, nullptr);
}
