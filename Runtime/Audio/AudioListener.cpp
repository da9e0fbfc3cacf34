/*
 * Hands the scene listener's place, motion and axes to the audio manager and keeps the filters of
 * its game object on the manager's "FX_IgnoreVol" group. The manager calls FixedUpdate and Update,
 * and the resolved update mode lets one of the two reach DoUpdate. ApplyFilters lays the filter
 * chain when the listener is added, when a component joins the object, when DoUpdate has made a
 * late script unit and after a kit restart. RemoveFromManager takes the chain down again.
 */
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Mono/DozuZerorarod.h"

namespace
{
    // Lengths up to this value count as zero, so no axis is divided by a tiny number.
    const float kDirectionEpsilon = 0.00001f;
    // Automatic is a request, not a mode to run in: ResolveUpdateMode replaces it by 1 or 2, the
    // values AudioManager::GetAutomaticUpdateMode returns.
    const int kUpdateModeAutomatic = 0;
    const int kUpdateModeFixed = 1;
    const int kUpdateModeDynamic = 2;

    // A vector too short to have a direction gives zero: (0, 0, 2) becomes (0, 0, 1), while (0, 0,
    // 0.000001) becomes (0, 0, 0).
    Vector3f NormalizedOrZero(const Vector3f& v)
    {
        const float length = Magnitude(v);
        return length > kDirectionEpsilon ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
    }
}

AudioListener::AudioListener(const MemLabelId& label, ObjectCreationMode mode)
    : AudioBehaviour(label, mode), m_LastPosition(0.0f, 0.0f, 0.0f), m_Velocity(0.0f, 0.0f, 0.0f),
      m_VelocityUpdateMode(kUpdateModeAutomatic), m_WorldToLocal(Matrix4x4f::identity), m_Node(this)
{
}

AudioListener::~AudioListener()
{
    // The node lives inside this object, so it must be out of the manager's list before the memory
    // goes.
    m_Node.RemoveFromList();
}

IMPLEMENT_OBJECT_SERIALIZE(AudioListener)

void AudioListener::InitializeClass()
{
    // A component added later may bring a filter of its own, so the chain has to be collected
    // again.
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidAddComponent, &AudioListener::OnDidAddComponent, 0);
}

void AudioListener::OnDidAddComponent(void* receiver, int, MessageData&)
{
    AudioListener* listener = static_cast<AudioListener*>(receiver);
    // An unregistered listener keeps its filters off the group; AddToManager collects them when it
    // registers.
    if (listener->IsAddedToManager())
        listener->ApplyFilters();
}

void AudioListener::AddToManager()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr)
        return;
    // The first velocity is zero: the last position is where it is now.
    if (Transform* transform = GetGameObject().QueryComponentTransform())
        m_LastPosition = transform->GetPosition();
    manager->AddAudioListener(m_Node);
    ApplyFilters();
    // Updates at once, whatever the update mode, so the kit need not wait for the next pass to
    // learn where the listener is.
    DoUpdate();
}

void AudioListener::RemoveFromManager()
{
    // Done before the game object is looked up, so the listener leaves the list even when there is
    // none.
    m_Node.RemoveFromList();
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    // The chain on "FX_IgnoreVol" processes every source: a disabled
    // listener's filters leave it (AddToManager puts them back). Its script
    // filters are free for a source again. Built-in filters a source on the
    // same object has taken into its own chain stay there.
    const AudioSource* source = gameObject->QueryComponent<AudioSource>();
    // A source with a wet group is taken to hold the object's built-in filters; without such a
    // source they are the listener's to remove.
    const bool sourceHoldsBuiltIns = source != nullptr && source->GetWetGroup() != nullptr;
    for (int i = 0; i < gameObject->GetComponentCount(); i++)
    {
        FMOD::DSP* dsp = GetComponentFilterDSP(gameObject->GetComponentPtrAtIndex(i), false);
        if (dsp == nullptr)
            continue;
        if (AudioCustomFilter* filter = CustomFilterOfDSP(dsp))
        {
            // A script filter not marked with this listener, such as one ApplyFilters left to a
            // playing source, is not taken out.
            if (filter->GetListener() != this)
                continue;
            filter->SetListener(nullptr);
        }
        else if (sourceHoldsBuiltIns)
            continue;
        FMOD_CHECK(dsp->remove());
    }
}

// The choice is made once and kept. A body added after the first update changes nothing until
// SetVelocityUpdateMode(0) asks for a new choice.
void AudioListener::ResolveUpdateMode()
{
    if (m_VelocityUpdateMode == kUpdateModeAutomatic)
        m_VelocityUpdateMode = AudioManager::GetAutomaticUpdateMode(GetGameObjectPtr());
}

void AudioListener::FixedUpdate()
{
    ResolveUpdateMode();
    if (m_VelocityUpdateMode == kUpdateModeFixed)
        DoUpdate();
}

void AudioListener::Update()
{
    ResolveUpdateMode();
    if (m_VelocityUpdateMode == kUpdateModeDynamic)
        DoUpdate();
}

void AudioListener::DoUpdate()
{
    AudioManager* manager = GetAudioManagerPtr();
    Transform* transform = GetGameObject().QueryComponentTransform();
    if (manager == nullptr || transform == nullptr)
        return;
    const Vector3f position = transform->GetPosition();
    // Replaced once per update, so between updates readers get the matrix that belongs to the
    // position stored below.
    m_WorldToLocal = transform->GetWorldToLocalMatrix();
    // A body carrying the listener (on its game object or an ancestor) knows
    // its velocity; without one, or without physics, the motion since the
    // last update is measured.
    Vector3f velocity;
    if (AudioManager::GetRigidbodyVelocity(GetGameObject(), velocity, true))
        m_Velocity = velocity;
    else
    {
        TimeManager* time = GetTimeManagerPtr();
        // Distance times inverse frame time: 0.5 units in a frame of 0.02 s gives 0.5 x 50 = 25
        // units per second. Without a time manager the velocity is zero.
        m_Velocity = (position - m_LastPosition) * (time != nullptr ? time->GetInvDeltaTime() : 0.0f);
    }
    const Vector3f up = NormalizedOrZero(transform->TransformDirection(Vector3f(0.0f, 1.0f, 0.0f)));
    const Vector3f forward = NormalizedOrZero(transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)));
    manager->UpdateListener(position, m_Velocity, up, forward);
    // Stored after the velocity, which needs the position of the update before.
    m_LastPosition = position;
    // A low-pass filter on the listener has no distance: its first key sets
    // it. A script whose class was not ready when the chain was collected (a
    // scene loading) gets its unit now and the chain is collected again.
    GameObject& gameObject = GetGameObject();
    bool recollect = false;
    for (int i = 0; i < gameObject.GetComponentCount(); i++)
    {
        Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component == nullptr)
            continue;
        if (component->GetClassID() == AudioLowPassFilter::GetClassIDStatic())
        {
            AudioLowPassFilter* filter = static_cast<AudioLowPassFilter*>(component);
            filter->SetCutoffFrequencyInternal(filter->GetCutoffFrequency());
        }
        else if (component->GetClassID() == DozuZerorarod::GetClassIDStatic())
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(component);
            // GetDSP is asked first, so a script that already has its unit does not cause the
            // chain to be laid again every update.
            if (script->GetDSP() == nullptr && script->GetOrCreateDSP() != nullptr)
                recollect = true;
        }
    }
    // Waits for the end of the loop, so several late scripts cost one collection.
    if (recollect)
        ApplyFilters();
}

void AudioListener::ApplyFilters()
{
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::ChannelGroup* group = manager != nullptr ? manager->GetChannelGroup_FX_IgnoreVolume() : nullptr;
    if (group == nullptr)
        return;
    GameObject& gameObject = GetGameObject();
    for (int i = 0; i < gameObject.GetComponentCount(); i++)
    {
        // In component order, so the filters process the signal in that order.
        FMOD::DSP* dsp = GetComponentFilterDSP(gameObject.GetComponentPtrAtIndex(i), true);
        if (dsp == nullptr)
            continue;
        if (AudioCustomFilter* filter = CustomFilterOfDSP(dsp))
        {
            if (filter->GetPlayingSource() != nullptr)
            {
                DebugStringToFile("GameObject has both an AudioSource and an AudioListener attached. The custom script DSP filter is played by "
                                  "the AudioSource as its sound, so it stays with the AudioSource.",
                                  0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
                continue;
            }
            // This mark is what RemoveFromManager later checks before it takes the unit out.
            filter->SetListener(this);
        }
        // Taking the unit out first makes a repeated call move it instead of adding it a second
        // time, so the chain can be laid again at any moment.
        FMOD_CHECK(dsp->remove());
        FMOD_CHECK(group->addDSP(dsp, nullptr));
    }
}

// Handles the script filters alone; AudioManager::CloseFMOD, which calls this, goes through the
// built-in filters by type afterwards.
void AudioListener::Cleanup()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    for (int i = 0; i < gameObject->GetComponentCount(); i++)
    {
        Korvi::Component* component = gameObject->GetComponentPtrAtIndex(i);
        if (component == nullptr || component->GetClassID() != DozuZerorarod::GetClassIDStatic())
            continue;
        if (AudioCustomFilter* filter = static_cast<DozuZerorarod*>(component)->GetAudioCustomFilter())
        {
            filter->SetListener(nullptr);
            filter->Cleanup();
        }
    }
}

void RegisterClass_AudioListener()
{
    RegisterInitializeClassCallback(AudioListener::GetClassIDStatic(), &AudioListener::RegisterClass, &AudioListener::InitializeClass, nullptr,
                                    nullptr);
}
