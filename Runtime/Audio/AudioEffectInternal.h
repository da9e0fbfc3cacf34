#pragma once
// Native audio effects on the audio kit: a definition record (a plug-in's,
// or one the engine builds for its own units) turned into a kit DSP
// description whose callbacks are bridges to the definition's callbacks,
// and one kit DSP per use, each with its own state record.
//
// Ownership: a description is counted; the definition that made it and
// every instance (one per kit DSP) hold a reference, so a DSP outlives the
// definition it was made from. An instance lives from CreateDSP until the
// kit releases its DSP (release bridge) or CreateDSP fails.
//
// Threads: CreateDSP, the definition list and the create, release and
// parameter bridges run on the main thread (inside the kit calls that make,
// release or configure a DSP); the read bridge runs on the kit's mixer
// thread. The state's host fields are copied from g_AudioMasterDSPInternal,
// whose fields are atomics.
#include <atomic>
#include <cstddef>
#include <string>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioPluginInterface.h"
#include "Runtime/Utilities/dynamic_array.h"

// The kit description, then a copy of the definition, with storage the
// description owns: the parameter records and the kit's parameter table
// (whose description texts are owned copies).
struct AudioEffectInternalDescription
{
    FMOD_DSP_DESCRIPTION kitDescription;
    KorviAudioEffectDefinition definition;
    std::atomic<int> referenceCount;

    // A new description with count 0; the parameters are read only when the
    // record has an array for them.
    static AudioEffectInternalDescription* Create(const KorviAudioEffectDefinition& definition);
    void AddReference() { referenceCount.fetch_add(1, std::memory_order_relaxed); }
    // At 0 the description and everything it owns is freed.
    void Release();
};

// A counted reference to a description.
class AudioEffectInternalDescriptionPtr
{
public:
    AudioEffectInternalDescriptionPtr() = default;
    AudioEffectInternalDescriptionPtr(const AudioEffectInternalDescriptionPtr& other) { *this = other.m_Description; }
    ~AudioEffectInternalDescriptionPtr() { *this = nullptr; }
    AudioEffectInternalDescriptionPtr& operator=(AudioEffectInternalDescription* description);
    AudioEffectInternalDescriptionPtr& operator=(const AudioEffectInternalDescriptionPtr& other) { return *this = other.m_Description; }
    AudioEffectInternalDescription* operator->() const { return m_Description; }
    AudioEffectInternalDescription* Get() const { return m_Description; }

private:
    AudioEffectInternalDescription* m_Description = nullptr;
};

// One per kit DSP: the state record every callback sees comes first.
struct AudioEffectInternalInstance
{
    KorviAudioEffectState state;
    AudioEffectInternalDescriptionPtr description;
    FMOD::DSP* dsp = nullptr;
    // Floats the read bridge may clear in the side-chain buffer (0: the
    // block's input channels x frames, the caller's promise).
    size_t sideChainLength = 0;
};

class AudioEffectInternalDefinition
{
public:
    explicit AudioEffectInternalDefinition(const KorviAudioEffectDefinition& definition);
    ~AudioEffectInternalDefinition();
    AudioEffectInternalDefinition(const AudioEffectInternalDefinition&) = delete;
    AudioEffectInternalDefinition& operator=(const AudioEffectInternalDefinition&) = delete;

    // A new kit DSP whose callbacks reach the definition's, or null when the
    // kit refuses it. When spatializerData is given and the effect is a
    // spatializer it receives the DSP's data block. sideChainLength bounds
    // how many floats of the side-chain buffer the DSP clears per block.
    FMOD::DSP* CreateDSP(FMOD::System* system, void* effectData, float* sideChainBuffer,
                         KorviAudioSpatializerData** spatializerData = nullptr, size_t sideChainLength = 0);

    const KorviAudioEffectDefinition& GetDefinition() const { return m_Description->definition; }
    AudioEffectInternalDescription* GetDescription() const { return m_Description.Get(); }
    // The effect name, read up to its field size.
    std::string GetName() const;
    bool HasName(const char* name) const;
    bool IsSpatializer() const { return (GetDefinition().flags & kKorviAudioEffectDefinitionFlagIsSpatializer) != 0; }
    bool IsSideChainTarget() const { return (GetDefinition().flags & kKorviAudioEffectDefinitionFlagIsSideChainTarget) != 0; }

    // Cleared and set again by every refresh of the plug-in list.
    bool registered;

private:
    AudioEffectInternalDescriptionPtr m_Description;
};

// The audio manager's plug-in definitions, brought up to date with the
// loaded native plug-ins: an entry per effect name (the first plug-in that
// exports a name keeps it), gone when no plug-in exports it any more. Null
// with count 0 when the list is empty, audio is disabled or there is no
// audio manager. The storage is the manager's and changes with the next
// call; the definitions themselves stay where they are until removed.
AudioEffectInternalDefinition** GetAudioEffectDefinitions(int* count);
// Appends the spatializers among them.
void GetAudioSpatializerDefinitions(dynamic_array<AudioEffectInternalDefinition*>& definitions);
// Sets or clears a host-owned state flag (the mixer's muted bit) of a DSP
// made by CreateDSP (callers pass no other DSP); nothing for null. The flag
// word is changed atomically, so the mixer thread's refresh of the running
// and paused bits never loses it.
void SetAudioEffectStateFlag(FMOD::DSP* dsp, uint32_t flag, bool set);
// Frees every definition of the list and empties it.
void ClearAudioEffectDefinitions(dynamic_array<AudioEffectInternalDefinition*>& definitions);
