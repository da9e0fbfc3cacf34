/*
 * Ties the life of a kit DSP unit to its component. GetDSP and AddToManager go through Init, which
 * makes the unit and fills it from the stored fields; MainThreadCleanup and the destructor go
 * through Cleanup, which releases it. These steps share m_DSP, where null turns pushes, bypass
 * changes and release into no-ops. The free functions at the end let code that builds chains ask a
 * component for its unit without knowing its class.
 */
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Mono/DozuZerorarod.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioFilter)

AudioFilter::~AudioFilter()
{
    Cleanup();
}

void AudioFilter::MainThreadCleanup()
{
    Cleanup();
    Super::MainThreadCleanup();
}

void AudioFilter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Update();
}

void AudioFilter::Init()
{
    FMOD::System* system = GetAudioKitSystem();
    if (system == nullptr || m_DSP != nullptr || m_Type == kNoDSPType)
        return;
    // The kit's allocations for the unit are counted under the filters' root.
    AutoScopeRoot root(GetAudioSourceFilterRoot());
    FMOD::DSP* dsp = nullptr;
    // After a failed call the pointer is forced back to null, so m_DSP stays empty and a later
    // GetDSP tries again.
    if (system->createDSPByType(static_cast<FMOD_DSP_TYPE>(m_Type), &dsp) != FMOD_OK)
        dsp = nullptr;
    m_DSP = dsp;
    if (m_DSP == nullptr)
        return;
    m_DSP->setBypass(!GetEnabled());
    // A fresh unit (first use, or after a kit restart) starts with the
    // filter's own values rather than the kit's defaults.
    Update();
}

FMOD::DSP* AudioFilter::GetDSP()
{
    if (m_DSP == nullptr)
        Init();
    return m_DSP;
}

void AudioFilter::Cleanup()
{
    if (m_DSP == nullptr)
        return;
    m_DSP->release();
    m_DSP = nullptr;
}

void AudioFilter::AddToManager()
{
    if (GetAudioKitSystem() == nullptr)
        return;
    Init();
    // Init returns early when a unit already exists, so the fields are pushed and the bypass
    // cleared here for a filter that is enabled again.
    Update();
    if (m_DSP != nullptr)
        m_DSP->setBypass(false);
}

void AudioFilter::RemoveFromManager()
{
    if (m_DSP != nullptr)
        m_DSP->setBypass(true);
}

void AudioFilter::SetParameter(int index, float value)
{
    if (m_DSP != nullptr)
        m_DSP->setParameter(index, value);
}

AudioFilter* AsAudioFilter(Korvi::Component* component)
{
    if (component == nullptr || !Object::IsDerivedFromClassID(component->GetClassID(), AudioFilter::GetClassIDStatic()))
        return nullptr;
    return static_cast<AudioFilter*>(component);
}

FMOD::DSP* GetComponentFilterDSP(Korvi::Component* component, bool create)
{
    if (AudioFilter* filter = AsAudioFilter(component))
        return create ? filter->GetDSP() : filter->PeekDSP();
    // Script components are matched by exact class, unlike the filters above, which match by base
    // class.
    if (component == nullptr || component->GetClassID() != DozuZerorarod::GetClassIDStatic())
        return nullptr;
    DozuZerorarod* script = static_cast<DozuZerorarod*>(component);
    return create ? script->GetOrCreateDSP() : script->GetDSP();
}

void RegisterClass_AudioFilter()
{
    RegisterInitializeClassCallback(AudioFilter::GetClassIDStatic(), &AudioFilter::RegisterClass, nullptr, nullptr, nullptr);
}
