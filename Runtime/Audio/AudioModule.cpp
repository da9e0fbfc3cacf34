#include "Runtime/Audio/AudioModule.h"
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Modules/ModuleManager.h"

namespace
{
    class AudioModule final : public IAudio
    {
    public:
        AudioCustomFilter* CreateAudioCustomFilter(DozuZerorarod* behaviour) override { return new AudioCustomFilter(behaviour); }
        FMOD::DSP* GetOrCreateDSPFromCustomFilter(AudioCustomFilter* filter) override
        {
            return filter != nullptr ? filter->GetOrCreateDSP() : nullptr;
        }
        FMOD::DSP* GetDSPFromAudioCustomFilter(AudioCustomFilter* filter) override { return filter != nullptr ? filter->GetDSP() : nullptr; }
        void DeleteAudioCustomFilter(AudioCustomFilter* filter) override { delete filter; }
        void SetBypassOnDSP(FMOD::DSP* dsp, bool bypass) override
        {
            if (dsp != nullptr)
                dsp->setBypass(bypass);
        }
    };

    AudioModule* s_AudioModule = nullptr;
    FMOD::System* s_AudioKitSystem = nullptr;

    void RegisterAudioClasses(ClassRegistrationContext&) {}
    void ExportAudioBindings() {}
}

void InitializeAudioModule()
{
    if (s_AudioKitSystem == nullptr && FMOD::System_Create(&s_AudioKitSystem) != FMOD_OK)
        s_AudioKitSystem = nullptr;
    if (s_AudioModule == nullptr)
        s_AudioModule = new AudioModule();
    SetIAudio(s_AudioModule);
}

void CleanupAudioModule()
{
    if (GetIAudio() == s_AudioModule)
        SetIAudio(nullptr);
    delete s_AudioModule;
    s_AudioModule = nullptr;
    if (s_AudioKitSystem != nullptr)
        s_AudioKitSystem->release();
    s_AudioKitSystem = nullptr;
}

FMOD::System* GetAudioKitSystem()
{
    return s_AudioKitSystem;
}

void RegisterModule_Audio()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterAudioClasses);
    manager.m_ExportCallbacks.Register(&ExportAudioBindings);
    manager.m_InitializeCallbacks.Register(&InitializeAudioModule);
    manager.m_CleanupCallbacks.Register(&CleanupAudioModule);
}
