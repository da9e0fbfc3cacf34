#pragma once
// The audio mixer asset (class 240): a tree of groups with volumes, pitches
// and effects, blended between named snapshots. Its numbers live in the
// compiled constant (AudioMixerConstant.h), its kit objects in the runtime
// (AudioMixerRuntime.h), made on first use and at the latest by the first
// audio update after the mixer registered with the audio manager.
//
// The constant is read into an arena of the mixer's own (so its offsets
// always reach) and checked after every read; a constant that is refused,
// or whose blocks could not be placed, is dropped, and the mixer then has
// no runtime: operations log "Mixer is not initialized" and do nothing.
//
// Main thread only. With audio disabled every operation does nothing and
// answers false or null.
#include <vector>
#include "Runtime/Audio/AudioMixerConstant.h"
#include "Runtime/Audio/AudioMixerRuntime.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/dynamic_array.h"

class AudioMixerGroup;
class AudioMixerSnapshot;
namespace FMOD { class ChannelGroup; }

class AudioMixer : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioMixer, NamedObject, 240, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioMixer(const MemLabelId& label, ObjectCreationMode mode);
    ~AudioMixer() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void CheckConsistency() override;
    void Reset() override;

    virtual void UpdateCurrentSnapshot(AudioMixerSnapshot*) {}
    virtual bool SetFloat(const char* name, float value);
    virtual bool ClearFloat(const char* name);
    virtual bool AllowSnapshotTransitionsFromAPI() const { return true; }
    virtual void OnEditingInPlayModeChanged() {}
    virtual int GetInitialSnapshotIndex();
    virtual void OnRuntimeChanged() {}
    virtual void OnEnterPlayModePreStart();
    virtual void OnExitPlayMode();
    // The player only reads constants; it never builds one.
    virtual audio::mixer::AudioMixerConstant* BuildMixerConstant() { return nullptr; }

    void Cleanup();
    void CleanupMemory();
    bool EnsureValidConstant();
    bool EnsureValidRuntime();

    int GetSnapshotIndex(AudioMixerSnapshot& snapshot);
    AudioMixerSnapshot* FindSnapshotFromName(const char* name) const;
    void TransitionToSnapshot(AudioMixerSnapshot& snapshot, float time);
    void SetCurrentSnapshot(AudioMixerSnapshot& snapshot);
    void SetWeightedMix(const std::vector<AudioMixerSnapshot*>& snapshots, const std::vector<float>& weights, float time);
    bool GetFloat(const char* name, float& value);

    AudioMixerGroup* GetOutputAudioMixerGroup() const;
    void SetOutputAudioMixerGroup(AudioMixerGroup* group);
    void SetupGroups();
    void ReassignAllChannelGroups();
    FMOD::ChannelGroup* GetFMODChannelGroup(const KorviGUID& groupGUID);
    void UpdateMuteSolo();
    void UpdateBypass();
    void Update(float deltaTime);
    void ResumeProcessing();
    void FindGroupsWithPartialPath(const char* subPath, std::vector<AudioMixerGroup*>& groups);

    int GetUpdateMode() const { return m_UpdateMode; }
    void SetUpdateMode(int mode) { m_UpdateMode = mode; }
    float GetSuspendThreshold() const { return m_SuspendThreshold; }
    bool GetEnableSuspend() const { return m_EnableSuspend; }
    AudioMixerGroup* GetMasterGroup() const;
    const audio::mixer::AudioMixerConstant* GetMixerConstant() const { return m_MixerConstant; }
    audio::mixer::AudioMixerMemory* GetMixerMemory() const { return m_MixerMemory; }
    ListNode<AudioMixer>& GetListNode() { return m_ListNode; }

    // For tests and tools that assemble a mixer in memory: takes a constant
    // built from GetConstantAllocator (validated here; false and dropped
    // when refused) and the asset references.
    bool SetMixerConstant(audio::mixer::AudioMixerConstant* constant);
    anivora::memory::Allocator& GetConstantAllocator() { return m_Allocator; }
    void SetMasterGroup(AudioMixerGroup* group);
    void AddSnapshot(AudioMixerSnapshot* snapshot);
    void SetStartSnapshot(AudioMixerSnapshot* snapshot);
    void SetSuspend(bool enable, float thresholdDb)
    {
        m_EnableSuspend = enable;
        m_SuspendThreshold = thresholdDb;
    }

private:
    template<class TransferFunction>
    void TransferConstant(TransferFunction& transfer);
    void DropConstant();
    // EnsureValidRuntime, logging "Mixer is not initialized" when audio is
    // enabled and the runtime cannot be had.
    bool RequireRuntime();
    bool AcceptReadConstant();
    // Whether following outputs from group's mixer comes back to this
    // mixer, or runs longer than there are registered mixers.
    bool RoutesBackHere(AudioMixerGroup* group) const;
    void ResumeProcessing(int depth);

    anivora::memory::AnivoraAllocator m_Allocator;
    PPtr<AudioMixerGroup> m_MasterGroup;
    dynamic_array<PPtr<AudioMixerSnapshot> > m_Snapshots;
    PPtr<AudioMixerSnapshot> m_StartSnapshot;
    audio::mixer::AudioMixerConstant* m_MixerConstant;
    audio::mixer::AudioMixerMemory* m_MixerMemory;
    ListNode<AudioMixer> m_ListNode;
    PPtr<AudioMixerGroup> m_OutputGroup;
    float m_SuspendThreshold;
    bool m_EnableSuspend;
    int m_UpdateMode;
};

template<class TransferFunction>
void AudioMixer::TransferConstant(TransferFunction& transfer)
{
    if (transfer.IsReading())
    {
        // A constant read again replaces the old one and its runtime.
        CleanupMemory();
        DropConstant();
        m_Allocator.ClearRefusedTargets();
        m_MixerConstant = audio::mixer::CreateAudioMixerConstant(m_Allocator);
        anivora::memory::Allocator* previous = transfer.GetAllocator();
        // Without a constant (memory short) the stored one is read past:
        // nothing to allocate from, every array stays empty.
        audio::mixer::AudioMixerConstant skipped;
        transfer.SetAllocator(m_MixerConstant != nullptr ? &m_Allocator : nullptr);
        transfer.Transfer(m_MixerConstant != nullptr ? *m_MixerConstant : skipped, "m_MixerConstant");
        transfer.SetAllocator(previous);
        AcceptReadConstant();
        return;
    }
    if (transfer.IsWriting() && !EnsureValidConstant())
        ErrorStringMsg("Unable to generate valid runtime data for serialization of AudioMixer: %s.", GetName());
    if (m_MixerConstant != nullptr)
        transfer.Transfer(*m_MixerConstant, "m_MixerConstant");
    else
    {
        audio::mixer::AudioMixerConstant empty;
        transfer.Transfer(empty, "m_MixerConstant");
    }
}

template<class TransferFunction>
void AudioMixer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_OutputGroup, "m_OutputGroup");
    transfer.Transfer(m_MasterGroup, "m_MasterGroup");
    transfer.Transfer(m_Snapshots, "m_Snapshots");
    transfer.Transfer(m_StartSnapshot, "m_StartSnapshot");
    transfer.Transfer(m_SuspendThreshold, "m_SuspendThreshold");
    transfer.Transfer(m_EnableSuspend, "m_EnableSuspend");
    transfer.Align();
    transfer.Transfer(m_UpdateMode, "m_UpdateMode");
    transfer.Align();
    TransferConstant(transfer);
    transfer.Align();
}
