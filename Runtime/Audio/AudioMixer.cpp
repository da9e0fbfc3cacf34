/*
 * Runs a mixer asset on the audio kit from two pieces: m_MixerConstant, which describes the
 * groups, snapshots and exposed names, and m_MixerMemory, the live runtime built from it. Most
 * operations call RequireRuntime(), which builds the runtime on first use, then turn a name into
 * an index through the constant and hand it to the audio::mixer functions. The runtime must be
 * destroyed before the constant, because destroying it reads the constant. A mixer can play into a
 * group of another mixer, so the walks along that route are bounded in case loaded data holds a
 * loop.
 */
#include "Runtime/Audio/AudioMixer.h"
#include <cstring>
#include <limits>
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioMixerFastMath.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Runtime/Allocator/MemoryManager.h"

using namespace audio::mixer;

IMPLEMENT_OBJECT_SERIALIZE(AudioMixer)

namespace
{
    const char* const kMixerNotInitialized = "Mixer is not initialized";

    // The audio manager when audio is enabled, else null.
    AudioManager* EnabledAudioManager()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr && !manager->IsAudioDisabled() ? manager : nullptr;
    }
}

// The entry check of the operations: on false the caller returns without touching m_MixerMemory.
// The first call may build the whole runtime, and a build that fails is tried again, with the
// error logged again, on the next call.
bool AudioMixer::RequireRuntime()
{
    // With audio disabled every operation is a silent no-op.
    if (EnabledAudioManager() == nullptr)
        return false;
    if (EnsureValidRuntime())
        return true;
    ErrorString(kMixerNotInitialized);
    return false;
}

AudioMixer::AudioMixer(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode)
    , m_Allocator(label)
    , m_Snapshots(kMemDynamicArray)
    , m_MixerConstant(nullptr)
    , m_MixerMemory(nullptr)
    , m_ListNode(this)
    , m_SuspendThreshold(-80.0f)
    , m_EnableSuspend(true)
    , m_UpdateMode(0)
{
}

AudioMixer::~AudioMixer()
{
    // Without a kit the runtime's objects are gone with it already.
    if (m_MixerMemory != nullptr && m_MixerConstant != nullptr)
    {
        AudioManager* manager = GetAudioManagerPtr();
        DestroyAudioMixerMemory(m_MixerMemory, *m_MixerConstant, manager != nullptr ? manager->GetFMODSystem() : nullptr, m_Allocator);
    }
    m_MixerMemory = nullptr;
    DropConstant();
    // The list node is a member of this object, so it has to be unlinked before its memory goes
    // away, or the manager's list would point into a deleted mixer.
    m_ListNode.RemoveFromList();
}

void AudioMixer::Reset()
{
    Super::Reset();
    m_SuspendThreshold = -80.0f;
    m_EnableSuspend = true;
}

void AudioMixer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddAudioMixer(m_ListNode);
}

// The kit objects are released while the mixer is still in the manager's list, and only then does
// it leave the list.
void AudioMixer::MainThreadCleanup()
{
    Cleanup();
    if (m_ListNode.IsInList())
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->RemoveAudioMixer(m_ListNode);
    Super::MainThreadCleanup();
}

void AudioMixer::CheckConsistency()
{
    Super::CheckConsistency();
    // Covers a start snapshot that is unset or no longer resolves to a snapshot. With an empty
    // list the reference stays as it is, and GetInitialSnapshotIndex() answers 0.
    if (dynamic_pptr_cast<AudioMixerSnapshot*>(m_StartSnapshot) == nullptr && !m_Snapshots.empty())
        m_StartSnapshot = m_Snapshots[0];
}

void AudioMixer::Cleanup()
{
    // The order is fixed: CleanupMemory() dereferences the constant that DropConstant() destroys.
    // The manager hears about it last, when this runtime is already gone.
    CleanupMemory();
    DropConstant();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->CleanupDependentMixers(this);
}

void AudioMixer::CleanupMemory()
{
    if (m_MixerMemory == nullptr)
        return;
    AudioManager* manager = GetAudioManagerPtr();
    DestroyAudioMixerMemory(m_MixerMemory, *m_MixerConstant, manager != nullptr ? manager->GetFMODSystem() : nullptr, m_Allocator);
    m_MixerMemory = nullptr;
}

// Call it only when m_MixerMemory is null, because the methods that find a runtime use
// m_MixerConstant without checking it.
void AudioMixer::DropConstant()
{
    DestroyAudioMixerConstant(m_MixerConstant, m_Allocator);
    m_MixerConstant = nullptr;
}

// Decides whether a constant that was just stored can be kept. On false m_MixerConstant is null,
// so EnsureValidConstant() will try to build one instead of using the rejected data.
bool AudioMixer::AcceptReadConstant()
{
    if (m_MixerConstant == nullptr)
        return false;
    // Asked before the validation, so that only a constant whose data was all placed is walked.
    if (m_Allocator.GetRefusedTargets() != 0)
    {
        ErrorStringMsg("AudioMixer %s: its stored mixer data could not be placed in memory and is not used.", GetName());
        DropConstant();
        return false;
    }
    if (!ValidateAudioMixerConstant(*m_MixerConstant, m_Allocator, GetName()))
    {
        DropConstant();
        return false;
    }
    return true;
}

// Takes ownership in every case: a constant that is rejected is destroyed here, so the caller must
// not use it after false. It has to come from m_Allocator, which is what frees it.
bool AudioMixer::SetMixerConstant(AudioMixerConstant* constant)
{
    CleanupMemory();
    DropConstant();
    m_MixerConstant = constant;
    return AcceptReadConstant();
}

bool AudioMixer::EnsureValidConstant()
{
    if (m_MixerConstant != nullptr)
        return true;
    m_MixerConstant = BuildMixerConstant();
    return m_MixerConstant != nullptr;
}

// Builds the runtime once and returns at once when it exists. It logs nothing itself, so callers
// that want an error go through RequireRuntime().
bool AudioMixer::EnsureValidRuntime()
{
    AudioManager* manager = EnabledAudioManager();
    if (manager == nullptr)
        return false;
    if (m_MixerMemory != nullptr)
        return true;
    if (!EnsureValidConstant() || manager->GetFMODSystem() == nullptr)
        return false;
    {
        AutoScopeRoot root(this);
        m_MixerMemory = CreateAudioMixerMemory(*m_MixerConstant, manager->GetFMODSystem(), m_Allocator, GetInitialSnapshotIndex(), m_EnableSuspend);
    }
    if (m_MixerMemory == nullptr)
        return false;
    // m_MixerMemory is already set at this point, and it must be: UpdateMuteSolo() leads to
    // SetupGroups(), which asks for the runtime again and would otherwise start a second build.
    OnRuntimeChanged();
    UpdateMuteSolo();
    UpdateBypass();
    return true;
}

int AudioMixer::GetInitialSnapshotIndex()
{
    AudioMixerSnapshot* start = dynamic_pptr_cast<AudioMixerSnapshot*>(m_StartSnapshot);
    return start != nullptr ? GetSnapshotIndex(*start) : 0;
}

// Always returns an index the callers can use: without a constant it is 0, and an unknown name
// logs an error and also gives 0, the first snapshot.
int AudioMixer::GetSnapshotIndex(AudioMixerSnapshot& snapshot)
{
    if (m_MixerConstant == nullptr)
        return 0;
    const int index = audio::mixer::GetSnapshotIndex(*m_MixerConstant, snapshot.GetName());
    if (index < 0)
    {
        ErrorStringMsg("Snapshot name does not exist: %s", snapshot.GetName());
        return 0;
    }
    return index;
}

// References that do not resolve are skipped, and if two snapshots share a name, the first one in
// the list wins.
AudioMixerSnapshot* AudioMixer::FindSnapshotFromName(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const PPtr<AudioMixerSnapshot>& reference : m_Snapshots)
    {
        AudioMixerSnapshot* snapshot = dynamic_pptr_cast<AudioMixerSnapshot*>(reference);
        if (snapshot != nullptr && strcmp(snapshot->GetName(), name) == 0)
            return snapshot;
    }
    return nullptr;
}

void AudioMixer::TransitionToSnapshot(AudioMixerSnapshot& snapshot, float time)
{
    if (!RequireRuntime())
        return;
    if (!AllowSnapshotTransitionsFromAPI())
        return;
    audio::mixer::TransitionToSnapshot(*m_MixerMemory, GetSnapshotIndex(snapshot), time);
    UpdateCurrentSnapshot(&snapshot);
}

// Unlike TransitionToSnapshot(), this does not ask AllowSnapshotTransitionsFromAPI() and takes no
// time, so the start of play mode can use it to put the start snapshot in place.
void AudioMixer::SetCurrentSnapshot(AudioMixerSnapshot& snapshot)
{
    if (!RequireRuntime())
        return;
    audio::mixer::TransitionToSnapshot(*m_MixerMemory, GetSnapshotIndex(snapshot), 0.0f);
    UpdateCurrentSnapshot(&snapshot);
}

void AudioMixer::SetWeightedMix(const std::vector<AudioMixerSnapshot*>& snapshots, const std::vector<float>& weights, float time)
{
    if (!RequireRuntime())
        return;
    if (!AllowSnapshotTransitionsFromAPI())
        return;
    // The shorter list decides: with 3 snapshots and 2 weights, the third snapshot is ignored.
    const size_t count = snapshots.size() < weights.size() ? snapshots.size() : weights.size();
    std::vector<int> indices(count);
    // All names are resolved before anything is applied, so one unknown name leaves the running
    // mix as it was.
    for (size_t i = 0; i < count; i++)
    {
        const char* name = snapshots[i] != nullptr ? snapshots[i]->GetName() : "";
        indices[i] = audio::mixer::GetSnapshotIndex(*m_MixerConstant, name);
        if (indices[i] < 0)
        {
            ErrorStringMsg("Snapshot name does not exist: %s", name);
            return;
        }
    }
    audio::mixer::SetWeightedMix(*m_MixerConstant, *m_MixerMemory, indices.data(), weights.data(), static_cast<int>(count), time);
}

bool AudioMixer::SetFloat(const char* name, float value)
{
    if (!RequireRuntime())
        return false;
    if (!AllowSnapshotTransitionsFromAPI())
        return false;
    const int index = GetExposedPropertyIndex(*m_MixerConstant, name);
    if (index < 0)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Exposed name does not exist: %s", name);
        return false;
    }
    // Minus infinity is the runtime's mark of an unset parameter; from a
    // script it is the quietest level (a slider at 0 through 20 log10):
    // -80 dB, where the mixer's gain is exactly 0, and a value transitions
    // can still blend from.
    if (value == -std::numeric_limits<float>::infinity())
        value = kMinimumDecibels;
    // The value is kept in the runtime memory and not in the asset, so it is lost when the runtime
    // is destroyed or ClearFloat() is called.
    SetExposedProperty(*m_MixerMemory, index, value);
    return true;
}

bool AudioMixer::ClearFloat(const char* name)
{
    if (!RequireRuntime())
        return false;
    const int index = GetExposedPropertyIndex(*m_MixerConstant, name);
    if (index < 0)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Exposed name does not exist: %s", name);
        return false;
    }
    ClearExposedProperty(*m_MixerMemory, index);
    return true;
}

bool AudioMixer::GetFloat(const char* name, float& value)
{
    if (!RequireRuntime())
        return false;
    const int index = GetExposedPropertyIndex(*m_MixerConstant, name);
    if (index < 0)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Exposed name does not exist: %s", name);
        return false;
    }
    value = GetExposedPropertyValue(*m_MixerMemory, index);
    // False also stands for a name that exists but has no value set; value has then been
    // overwritten with minus infinity. A script that set minus infinity gets true and -80, because
    // SetFloat() stored that instead.
    return value != -INFINITY;
}

void AudioMixer::OnEnterPlayModePreStart()
{
    // Without a runtime there are no values to clear. The clearing comes before the snapshot is
    // set, which may itself build the runtime.
    if (m_MixerMemory != nullptr)
        ClearExposedParameterValues(*m_MixerConstant, *m_MixerMemory);
    if (AudioMixerSnapshot* start = dynamic_pptr_cast<AudioMixerSnapshot*>(m_StartSnapshot))
        SetCurrentSnapshot(*start);
}

void AudioMixer::OnExitPlayMode()
{
    if (m_MixerMemory != nullptr)
        ClearExposedParameterValues(*m_MixerConstant, *m_MixerMemory);
}

AudioMixerGroup* AudioMixer::GetOutputAudioMixerGroup() const
{
    return dynamic_pptr_cast<AudioMixerGroup*>(m_OutputGroup);
}

AudioMixerGroup* AudioMixer::GetMasterGroup() const
{
    return dynamic_pptr_cast<AudioMixerGroup*>(m_MasterGroup);
}

// Follows the route from the group to its mixer, to that mixer's output group and so on. True
// means the route reaches this mixer or never ends; a null group, or a group without a mixer, ends
// the route and gives false.
bool AudioMixer::RoutesBackHere(AudioMixerGroup* group) const
{
    // A loop that avoids this mixer (possible in loaded data) ends the walk
    // once it has taken more steps than there are registered mixers.
    AudioManager* manager = GetAudioManagerPtr();
    // With 3 registered mixers the limit is 4, and the walk gives up on its sixth group, when
    // steps is 5. A route without a loop has ended by then.
    const size_t limit = (manager != nullptr ? manager->GetAudioMixerCount() : 0) + 1;
    size_t steps = 0;
    for (AudioMixerGroup* at = group; at != nullptr; steps++)
    {
        AudioMixer* mixer = at->GetAudioMixer();
        if (mixer == this || steps > limit)
            return true;
        if (mixer == nullptr)
            return false;
        at = mixer->GetOutputAudioMixerGroup();
    }
    return false;
}

void AudioMixer::SetOutputAudioMixerGroup(AudioMixerGroup* group)
{
    if (m_OutputGroup.GetInstanceID() == GetObjectInstanceID(group))
        return;
    // Checked before the assignment, so a refused group leaves the previous output in place.
    if (RoutesBackHere(group))
    {
        ErrorStringMsg("Cannot set Output Mixer for AudioMixer: %s, creates curcular routing.", GetName());
        return;
    }
    m_OutputGroup = group;
    // Without a runtime this changes nothing yet. The stored reference is used later, since
    // building the runtime ends in SetupGroups() as well.
    SetupGroups();
}

void AudioMixer::SetupGroups()
{
    if (!RequireRuntime())
        return;
    AudioManager& manager = GetAudioManager();
    // The fallback for every case below: no output group, a loop, or an output whose channel group
    // cannot be found.
    FMOD::ChannelGroup* parent = manager.GetChannelGroup_FX_UseVolume();
    if (AudioMixerGroup* output = GetOutputAudioMixerGroup())
    {
        // A loop can only come from loaded data (the setter refuses one):
        // the mixer then plays to the manager's output.
        if (RoutesBackHere(output))
            ErrorStringMsg("Cannot set Output Mixer for AudioMixer: %s, creates curcular routing.", GetName());
        else
        {
            // The lookup builds the other mixer's runtime if needed, which in turn sets up the
            // mixer that one plays into. This recursion ends because routes with a loop were
            // turned away above.
            AudioMixer* outputMixer = output->GetAudioMixer();
            FMOD::ChannelGroup* target = outputMixer != nullptr ? outputMixer->GetFMODChannelGroup(output->GetGroupID()) : nullptr;
            if (target != nullptr)
                parent = target;
            else
                ErrorStringMsg("Invalid AudioMixerGroup output for mixer: %s, routing directly to device output.", GetName());
        }
    }
    AssignOutputGroup(*m_MixerConstant, *m_MixerMemory, parent);
    // Comes after the groups have their new parent, so the sources are bound to the routing that
    // now holds.
    manager.RebindAudioSourcesToMixer(this);
}

void AudioMixer::ReassignAllChannelGroups()
{
    AudioMixerGroup* output = GetOutputAudioMixerGroup();
    // The mixer this one plays into is set up first, so that its groups are routed before this
    // mixer is attached to them.
    if (output != nullptr && !RoutesBackHere(output))
        if (AudioMixer* outputMixer = output->GetAudioMixer())
            outputMixer->SetupGroups();
    SetupGroups();
}

FMOD::ChannelGroup* AudioMixer::GetFMODChannelGroup(const KorviGUID& groupGUID)
{
    if (!RequireRuntime())
        return nullptr;
    return FindChannelGroup(*m_MixerConstant, *m_MixerMemory, groupGUID);
}

void AudioMixer::UpdateMuteSolo()
{
    if (m_MixerMemory == nullptr)
        return;
    const AudioMixerConstant& c = *m_MixerConstant;
    bool anySolo = false;
    // One solo anywhere changes the rule for all groups, so this has to be known before the first
    // group is decided.
    for (uint32_t g = 0; g < c.groupCount; g++)
        anySolo = anySolo || c.groups[g].solo;
    for (uint32_t g = 0; g < c.groupCount; g++)
    {
        // The validated parents reach the root within groupCount steps.
        bool soloed = false, muted = false;
        for (int32_t at = static_cast<int32_t>(g); at >= 0; at = c.groups[at].parentConstantIndex)
        {
            soloed = soloed || c.groups[at].solo;
            muted = muted || c.groups[at].mute;
        }
        // With a solo, a group stays audible only if it or one of its parents is soloed, and the
        // mute flags are ignored. For Music with the child Drums, solo on Music keeps both and
        // marks every other group muted; without a solo, a mute on Music mutes Drums too.
        SetResultingMuteState(c, *m_MixerMemory, static_cast<int>(g), anySolo ? !soloed : muted);
    }
    ReassignAllChannelGroups();
}

void AudioMixer::UpdateBypass()
{
    if (m_MixerMemory != nullptr)
        audio::mixer::UpdateBypass(*m_MixerConstant, *m_MixerMemory);
}

void AudioMixer::Update(float deltaTime)
{
    if (!RequireRuntime())
        return;
    // Turns decibels into a power, hence the 10 and not 20: -80 dB gives 10^-8. With suspending
    // off the level is 0.
    const float suspendLevel = m_EnableSuspend ? FastPow(10.0f, m_SuspendThreshold / 10.0f) : 0.0f;
    // Not checked for null, because RequireRuntime() returns true only with an enabled manager.
    AudioManager* manager = GetAudioManagerPtr();
    UpdateAudioMixerMemory(*m_MixerConstant, *m_MixerMemory, deltaTime, manager->GetFMODSystem(), suspendLevel);
}

void AudioMixer::ResumeProcessing()
{
    ResumeProcessing(0);
}

// Wakes this mixer and then each one it plays into, because its sound has to pass through all of
// them. The depth limit ends the recursion when loaded data routes the mixers in a loop.
void AudioMixer::ResumeProcessing(int depth)
{
    if (!RequireRuntime())
        return;
    SetSuspended(*m_MixerMemory, false);
    AudioManager* manager = GetAudioManagerPtr();
    if (depth > static_cast<int>(manager->GetAudioMixerCount()))
        return;
    if (AudioMixerGroup* output = GetOutputAudioMixerGroup())
        if (AudioMixer* outputMixer = output->GetAudioMixer())
            if (outputMixer != this)
                outputMixer->ResumeProcessing(depth + 1);
}

void AudioMixer::FindGroupsWithPartialPath(const char* subPath, std::vector<AudioMixerGroup*>& groups)
{
    // Cleared before the runtime check, so the caller gets an empty list and no old entries when
    // there is no runtime.
    groups.clear();
    if (!EnsureValidRuntime())
        return;
    std::vector<KorviGUID> guids;
    GetGroupGUIDsContainingSubString(*m_MixerConstant, subPath, guids);
    // Depth-first from the master, a group before its children; the walk
    // visits at most as many groups as the constant has, so a loop of
    // references in loaded data ends.
    std::vector<AudioMixerGroup*> stack;
    if (AudioMixerGroup* master = GetMasterGroup())
        stack.push_back(master);
    size_t visited = 0;
    while (!stack.empty() && visited++ <= m_MixerConstant->groupCount)
    {
        AudioMixerGroup* group = stack.back();
        stack.pop_back();
        // The results follow the order of the tree and not the order of the matching GUIDs.
        for (const KorviGUID& guid : guids)
            if (guid == group->GetGroupID())
                groups.push_back(group);
        const dynamic_array<PPtr<AudioMixerGroup> >& children = group->GetChildren();
        // Pushed from last to first because the stack hands back the newest entry: for children A
        // and B, B goes on first and A is visited first.
        for (size_t i = children.size(); i-- > 0;)
            if (AudioMixerGroup* child = dynamic_pptr_cast<AudioMixerGroup*>(children[i]))
                stack.push_back(child);
    }
}

void AudioMixer::SetMasterGroup(AudioMixerGroup* group)
{
    m_MasterGroup = group;
}

void AudioMixer::AddSnapshot(AudioMixerSnapshot* snapshot)
{
    m_Snapshots.push_back(PPtr<AudioMixerSnapshot>(snapshot));
}

void AudioMixer::SetStartSnapshot(AudioMixerSnapshot* snapshot)
{
    m_StartSnapshot = snapshot;
}

void RegisterClass_AudioMixer()
{
    RegisterInitializeClassCallback(AudioMixer::GetClassIDStatic(), &AudioMixer::RegisterClass, nullptr, nullptr, nullptr);
}
