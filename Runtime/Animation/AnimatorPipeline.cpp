// The animator's two frame passes. The first evaluates each animator's
// playable tree into its avatar output and raises its animation events,
// state machine behaviours and OnAnimatorMove; the second retargets
// humanoids, runs the IK passes with OnAnimatorIK and writes the values
// into the scene. Per-animator work runs one kind at a time over the
// batch, inline, with the script callbacks between the kinds.
//
// Callbacks may destroy, disable or rebind an animator of the batch:
// immediate destruction is refused while they run (the batch lists hold
// raw pointers), and every later step asks IsInitialized again.
#include <algorithm>
#include <cstring>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorJobTable.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/BaseClasses/RootMotionData.h"
#include "Runtime/anivora/human/Human.h"
#include <cmath>
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/AvatarEvaluation.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/human/HumanMeasures.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

using namespace anivora;
using namespace anivora::animation;
using namespace KorviEngine::Animation;

namespace
{
    // Bits of GetSupportedMessages. ApplyOnAnimatorMove and ApplyOnAnimatorIK test them before
    // sending a script message, and a set move bit already counts as "handled", which turns the
    // built-in root motion off.
    enum { kSupportsOnAnimatorMove = 0x40, kSupportsOnAnimatorIK = 0x80 };

    // Completely culled animators a first pass found idle (invisible and
    // evaluated once), each with the root it was bound to. Both passes look
    // their jobs up here before reading the animator: a culled animator's
    // own fields cost a cache miss apiece, the table stays small and hot.
    // Linear probing on a power-of-two table, erased by shifting back (the
    // hash table kit needs exceptions, which this unit is built without).
    class CulledIdleAnimators
    {
    public:
        // Answers the address of the stored root rather than the root itself, so "not listed"
        // (null) stays distinct from whatever root was stored. The address points into the table:
        // the next Insert or Erase may move or overwrite the entry, so use it at once.
        const Playable* const* Find(const DirectorPlayer* animator) const
        {
            // Besides saving the probe, this covers the table before its first Insert, when
            // m_Entries is empty and the mask would wrap around to the largest size_t.
            if (m_Count == 0)
                return nullptr;
            // The probe needs no bound of its own: Insert keeps at least half of the slots empty,
            // so a run of used slots always ends at a null animator.
            for (size_t i = Slot(animator);; i = (i + 1) & Mask())
            {
                const Entry& e = m_Entries[i];
                if (e.animator == animator)
                    return &e.root;
                if (e.animator == nullptr)
                    return nullptr;
            }
        }
        // Adds the animator, or replaces the root of one already listed without counting it twice.
        void Insert(const DirectorPlayer* animator, const Playable* root)
        {
            // Keeps the load at one half or less. With 64 slots, 32 entries fit; the next one asks
            // (32 + 1) * 2 = 66 > 64 and the table doubles first.
            if ((m_Count + 1) * 2 > m_Entries.size())
                Grow();
            size_t i = Slot(animator);
            while (m_Entries[i].animator != nullptr && m_Entries[i].animator != animator)
                i = (i + 1) & Mask();
            if (m_Entries[i].animator == nullptr)
                m_Count++;
            m_Entries[i] = Entry{animator, root};
        }
        // Removes the animator and closes the gap it leaves; one that is not listed is ignored. No
        // tombstones are kept, so Find may stop at the first empty slot.
        void Erase(const DirectorPlayer* animator)
        {
            if (m_Count == 0)
                return;
            size_t i = Slot(animator);
            while (m_Entries[i].animator != animator)
            {
                if (m_Entries[i].animator == nullptr)
                    return;
                i = (i + 1) & Mask();
            }
            m_Count--;
            // Pull later entries of the run back so no lookup stops early.
            for (size_t j = (i + 1) & Mask(); m_Entries[j].animator != nullptr; j = (j + 1) & Mask())
            {
                const size_t home = Slot(m_Entries[j].animator);
                // Both distances are taken modulo the table size. Entry j may fill the hole at i
                // only when its home slot is not after the hole. With the hole at 6, an entry at 7
                // with home 5 has 2 >= 1 and moves; one with home 7 has 0 >= 1 and stays, since a
                // lookup starting at 7 would miss it at 6. The wrap works too: in 64 slots, hole
                // 63, entry at 0 and home 62 give 2 >= 1.
                if (((j - home) & Mask()) >= ((j - i) & Mask()))
                {
                    m_Entries[i] = m_Entries[j];
                    i = j;
                }
            }
            // The hole ends up at the last entry moved, or at the erased one, and has to be
            // emptied for probes to stop there.
            m_Entries[i] = Entry{};
        }
        size_t Count() const { return m_Count; }

    private:
        struct Entry
        {
            const DirectorPlayer* animator = nullptr;
            const Playable* root = nullptr;
        };
        // Valid only while the size is a power of two: 64 slots at first, then doubled by Grow.
        size_t Mask() const { return m_Entries.size() - 1; }
        size_t Slot(const DirectorPlayer* animator) const
        {
            // The low three address bits go first, as they carry next to nothing for aligned
            // objects. The multiplication spreads the rest and Slot takes the upper half of the
            // product, which depends on more of the address than the low bits do.
            const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(animator) >> 3) * 0x9E3779B97F4A7C15ULL;
            return size_t(h >> 32) & Mask();
        }
        void Grow()
        {
            // The new, empty storage is built in old and then swapped in, which leaves the
            // previous entries in old to be inserted again: their slots depend on the size, so
            // they cannot just be copied. An empty table has nothing to double and is given 64
            // slots.
            std::vector<Entry> old(m_Entries.empty() ? 0 : m_Entries.size() * 2);
            old.swap(m_Entries);
            if (m_Entries.empty())
                m_Entries.resize(64);
            // Insert counts each entry anew. It cannot call back into Grow from here: 32 entries
            // out of 64 slots go into 128.
            m_Count = 0;
            for (const Entry& e : old)
                if (e.animator != nullptr)
                    Insert(e.animator, e.root);
        }

        std::vector<Entry> m_Entries;
        size_t m_Count = 0;
    };

    // The one table both passes, ForgetCulledIdle and IsCulledIdle share, made on first use. It
    // holds raw pointers and has no lock, so it is touched from the thread that runs the passes
    // and not from the jobs.
    CulledIdleAnimators& CulledIdle()
    {
        static CulledIdleAnimators s_Animators;
        return s_Animators;
    }

    // Refuses immediate destruction for its lifetime, restoring the setting before it.
    class ScopedNoImmediateDestruction
    {
    public:
        ScopedNoImmediateDestruction() : m_Previous(GetDisableImmediateDestruction()) { SetDisableImmediateDestruction(true); }
        ~ScopedNoImmediateDestruction() { SetDisableImmediateDestruction(m_Previous); }
        ScopedNoImmediateDestruction(const ScopedNoImmediateDestruction&) = delete;
        ScopedNoImmediateDestruction& operator=(const ScopedNoImmediateDestruction&) = delete;

    private:
        // The setting found on entry, not simply false: a caller that already refuses destruction
        // keeps its refusal after this scope ends.
        bool m_Previous;
    };

    // The time the controller's last tick covered, as the difference of its two frame times; 0
    // without a controller.
    float FrameDelta(const PlayableController* controller)
    {
        if (controller == nullptr)
            return 0.0F;
        const FrameData& frame = controller->GetFrameData();
        return float(frame.currentTime.time - frame.previousTime.time);
    }

    // The first animation playable at or below the job's root, through input 0.
    AnimationPlayable* AnimationRootOf(const DirectorJob& job)
    {
        Playable* p = job.root;
        if (IsPlayable(p) && p->GetPlayerType() != kDirectorPlayerTypeAnimation)
        {
            // The first step down takes the job's own port, with a negative port read as 0; deeper
            // steps take input 0. The walk ends at the first animation playable or at an input
            // with no playable, for which the job gets null and is left out.
            p = p->GetInputConnection(job.port >= 0 ? job.port : 0);
            while (IsPlayable(p) && p->GetPlayerType() != kDirectorPlayerTypeAnimation)
                p = p->GetInputConnection(0);
        }
        // Only animation playables have the animation player type (the
        // playables' own descendant walk relies on it too): no dynamic cast
        // per job and pass.
        return IsPlayable(p) && p->GetPlayerType() == kDirectorPlayerTypeAnimation ? static_cast<AnimationPlayable*>(p) : nullptr;
    }
}

Animator* Animator::FromDirectorPlayer(DirectorPlayer* player)
{
    // No class derives from Animator, so its class identifier answers what a
    // dynamic cast would, without walking the type information for every
    // job of both passes.
    return player != nullptr && player->GetClassID() == GetClassIDStatic() ? static_cast<Animator*>(player) : nullptr;
}

void Animator::GetStages(dynamic_array<StageDesc>& stages)
{
    // The update mode picks both stages together, so the evaluating pass and the writing pass of
    // one animator belong to the same kind of step, physics or frame.
    const bool physics = m_UpdateMode == kUpdateAnimatePhysics;
    stages.push_back(StageDesc{&Animator::BatchedFKPass, physics ? kDirectorStageFixedUpdate : kDirectorStagePreLateUpdate});
    stages.push_back(StageDesc{&Animator::BatchedIKPass, physics ? kDirectorStageFixedUpdatePostPhysics : kDirectorStagePostLegacyAnimation});
}

// Needed whenever something other than a new root should wake a culled animator. While it is
// listed, the first pass skips it for the same root and the second pass skips it whatever the
// root, both without looking at its visibility or culling mode. It also has to be called before
// the animator goes away, as the table keeps its address.
void Animator::ForgetCulledIdle() { CulledIdle().Erase(this); }

bool Animator::IsCulledIdle(const Animator* animator) { return CulledIdle().Find(animator) != nullptr; }

void Animator::BatchedFKPass(const dynamic_array<DirectorJob>& jobs) { UpdateAvatars(jobs, true, false, false); }
void Animator::BatchedIKPass(const dynamic_array<DirectorJob>& jobs) { UpdateAvatars(jobs, false, true, false); }

// Runs either pass or both over a batch. The stage callbacks ask for one pass each;
// UpdateWithDelta asks for both with manual set, which lets a disabled animator through and
// evaluates its controller here instead of relying on the director. Each pass selects its
// animators itself, since callbacks between them can change what is enabled, bound or visible.
void Animator::UpdateAvatars(const dynamic_array<DirectorJob>& jobs, bool firstPass, bool secondPass, bool manual)
{
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animators.Update"), 0);
    // The first job's delta stands for the whole batch, but only to tell DirtySceneObjects whether
    // time moved. Evaluation and recording use each job's own delta.
    const float frameDelta = jobs.empty() ? 0.0F : FrameDelta(jobs[0].controller);
    CulledIdleAnimators& idle = CulledIdle();
    dynamic_array<Animator*> selected(kMemTempAlloc);
    selected.reserve(jobs.size());
    dynamic_array<float> deltas(kMemTempAlloc);
    deltas.reserve(jobs.size());

    if (firstPass)
    {
        {
            PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animators.PrepareFirstPass"), 0);
            for (const DirectorJob& job : jobs)
            {
                // A listed animator still bound to this root would be left
                // out below anyway: skip it without reading it.
                if (idle.Count() != 0)
                    if (const Playable* const* root = idle.Find(job.player))
                    {
                        if (*root == job.root)
                            continue;
                        // The animator was listed for another root, so the entry says nothing
                        // about the new one. It is evaluated again below, or listed again with the
                        // new root.
                        idle.Erase(job.player);
                    }
                Animator* animator = FromDirectorPlayer(job.player);
                if (animator == nullptr || job.root == nullptr)
                    continue;
                AnimationPlayable* root = AnimationRootOf(job);
                if (root == nullptr)
                    continue;
                // Bound before the checks that follow, so an animator left out as disabled still
                // points at its job's root. The enabled test comes before Prepare, which is
                // therefore not called for a disabled animator unless the update is manual.
                animator->SetPlayable(root);
                if (!(animator->GetEnabled() || manual) || !animator->Prepare())
                    continue;
                // Read only after Prepare succeeded, since the data set has to exist. An
                // invisible, completely culled animator is still evaluated while this flag is set;
                // DirtySceneObjects clears it after an update with a nonzero delta.
                const bool firstEvaluation = animator->m_AvatarDataSet.memory->m_FirstEval;
                if (firstEvaluation || animator->IsVisible() || animator->m_CullingMode != kCullCompletely)
                {
                    // selected and deltas are parallel arrays: index i in one belongs to index i
                    // in the other.
                    selected.push_back(animator);
                    deltas.push_back(FrameDelta(job.controller));
                }
                else
                    idle.Insert(animator, job.root);
            }
            for (size_t i = 0; i < selected.size(); i++)
            {
                Animator& a = *selected[i];
                // InitStep may replace the frame's delta with the pending playback delta, so it
                // goes first and EvaluateController below takes the time from the avatar input,
                // not from deltas.
                a.InitStep(deltas[i]);
                // The global pose of the previous write no longer fits this evaluation. Until
                // WriteStep sets the flag again, GetGlobalSpaceSkeletonPose builds a pose from the
                // avatar's defaults instead of handing out the old buffer.
                a.m_AvatarDataSet.memory->m_SkeletonPoseOutputReady = false;
                // The director leaves a playing-back controller alone: it
                // runs here on the recorded state and the pending delta.
                if (manual || (a.IsInitialized() && a.IsPlayingBack()))
                    a.EvaluateController(a.m_AvatarDataSet.input->m_DeltaTime);
            }
        }
        {
            PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animators.ProcessAnimationsJob"), 0);
            // Room for one entry per selected animator. The table drops entries past its capacity,
            // so a second kind of job has to wait until Run has emptied it.
            AnimatorJobTable table(selected.size());
            for (Animator* a : selected)
                if (a->IsInitialized())
                    table.Add(&Animator::ProcessAnimationsJob, a);
            table.Run();
        }
        {
            PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animators.FireAnimationEventsAndBehaviours"), 0);
            // Covers the whole loop: a handler of one animator may ask to destroy another one that
            // is still ahead in selected.
            ScopedNoImmediateDestruction noDestruction;
            for (Animator* a : selected)
            {
                // Events go before state behaviours, and each call asks again, as an event handler
                // may have rebound the animator. The move and IK messages are absent from the mask
                // here; ApplyOnAnimatorMove and ApplyOnAnimatorIK fire those.
                if (a->IsInitialized())
                    a->FireAnimationEvents();
                if (a->IsInitialized())
                    a->FireBehaviours(statemachine::kOnStateEnter | statemachine::kOnStateExit | statemachine::kOnStateUpdate);
            }
        }
        {
            PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animators.ApplyOnAnimatorMove"), 0);
            // OnAnimatorMove may destroy an animator still listed here.
            ScopedNoImmediateDestruction noDestruction;
            for (Animator* a : selected)
            {
                if (!a->IsInitialized())
                    continue;
                // The first-evaluation flags fall only after this, so the events, behaviours and
                // move callbacks of the pass all run with them still in place.
                a->ApplyOnAnimatorMove();
                for (AnimatorControllerPlayable* playable : a->m_ControllerPlayableCache)
                    playable->ClearFirstEvaluationFlag();
            }
        }
    }

    if (!secondPass)
        return;
    // With both passes in one call the lists still hold the first pass's choice, which the
    // callbacks may have outdated, so the selection starts over.
    selected.clear();
    deltas.clear();
    dynamic_array<Animator*> humans(kMemTempAlloc);
    // The largest layer count among all controllers of the selected animators; the IK loop runs
    // that far for everyone.
    int layerCount = 0;
    {
        PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animators.PrepareSecondPass"), 0);
        for (const DirectorJob& job : jobs)
        {
            // Listed animators are invisible: this pass leaves them out.
            if (idle.Count() != 0 && idle.Find(job.player) != nullptr)
                continue;
            Animator* animator = FromDirectorPlayer(job.player);
            // Stricter than the first pass: visibility is required whatever the culling mode. An
            // animator that animates while out of sight is thus evaluated and gets its callbacks,
            // but nothing is written to the scene for it here.
            if (animator == nullptr || !(animator->GetEnabled() || manual) || !animator->Prepare() || !animator->IsVisible())
                continue;
            selected.push_back(animator);
            deltas.push_back(FrameDelta(job.controller));
            for (AnimatorControllerPlayable* playable : animator->m_ControllerPlayableCache)
                layerCount = std::max(layerCount, playable->GetLayerCount());
            AvatarWorkspace& workspace = *animator->m_AvatarDataSet.workspace;
            if (animator->m_AvatarDataSet.constant->isHuman())
            {
                humans.push_back(animator);
                // Settings for the IK run before the layer loop: every human takes part and its
                // hints are computed. The loop below sets them anew for each layer.
                workspace.m_ComputeHints = true;
                workspace.m_RunIK = true;
            }
            // WriteStep consumes this flag, one write per setting. Humans use it up in ikAndWrite,
            // so the final write over all selected animators reaches just those still pending,
            // mainly the ones that are not human.
            workspace.m_WritePending = true;
        }
    }
    // One table serves every batch of the pass: each batch runs and empties it.
    AnimatorJobTable table(selected.size());
    // Fills the shared table with one kind of job and waits for it, so a batch sees the finished
    // results of the one before. Animators that lost their data since selection are passed over,
    // because the jobs use it without asking.
    auto batch = [&table](const ProfilerInformation& marker, JobFunc job, const dynamic_array<Animator*>& animators) {
        PROFILER_AUTO(marker, 0);
        for (Animator* a : animators)
            if (a->IsInitialized())
                table.Add(job, a);
        table.Run();
    };
    // Writing right after IK puts the solved pose into the scene before the next layer's
    // OnAnimatorIK runs, so that callback finds the result of the earlier layers.
    auto ikAndWrite = [&]() {
        batch(KORVI_ANIMATOR_MARKER("Animators.IKJob"), &Animator::IKJob, humans);
        batch(KORVI_ANIMATOR_MARKER("Animators.WriteJob"), &Animator::WriteJob, humans);
    };
    if (!humans.empty())
    {
        // Retargeting happens once per pass. IK then runs once without callbacks and again for
        // each layer that asks for it.
        batch(KORVI_ANIMATOR_MARKER("Animators.RetargeterJob"), &Animator::RetargeterJob, humans);
        ikAndWrite();
    }
    // Layers advance in step for all humans. If one has a single layer with an IK pass and another
    // has three, the loop runs three times; for layers 1 and 2 the first gets a false mask, so it
    // receives no callback and its IK and write jobs return at once.
    for (int layer = 0; layer < layerCount; layer++)
    {
        for (Animator* a : humans)
        {
            bool mask = false;
            // One controller with an IK pass on this layer is enough, and controllers with fewer
            // layers are passed over. The data is asked for again on every turn because callbacks
            // for earlier humans have already run.
            for (size_t p = 0; a->IsInitialized() && p < a->m_ControllerPlayableCache.size(); p++)
            {
                AnimatorControllerPlayable* playable = a->m_ControllerPlayableCache[p];
                const ControllerConstant* constant = playable->IsInitialized() ? playable->GetMemory().constant : nullptr;
                if (constant != nullptr && uint32_t(layer) < constant->m_LayerCount)
                    mask = mask || constant->m_LayerArray[layer]->m_IKPass;
            }
            if (mask)
            {
                // Held just for the callback. Afterwards the animator may have been rebound, hence
                // the new check before its workspace is touched.
                ScopedNoImmediateDestruction noDestruction;
                a->ApplyOnAnimatorIK(layer);
            }
            if (a->IsInitialized())
            {
                AvatarWorkspace& workspace = *a->m_AvatarDataSet.workspace;
                // Hints belong to the run before the layers. RunIK and WritePending follow the
                // mask, so without an IK pass both jobs leave the pose and the scene as they are.
                workspace.m_ComputeHints = false;
                workspace.m_RunIK = mask;
                workspace.m_WritePending = mask;
            }
        }
        if (!humans.empty())
            ikAndWrite();
    }
    if (!selected.empty())
    {
        // Writes whatever is still pending. Recording comes after it, with each animator's own
        // delta from the parallel array.
        batch(KORVI_ANIMATOR_MARKER("Animators.WriteJob"), &Animator::WriteJob, selected);
        for (size_t i = 0; i < selected.size(); i++)
            selected[i]->Record(deltas[i]);
    }
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animators.DirtySceneObjects"), 0);
    // Setting scene properties can reach code outside the animator, so destruction is refused here
    // as well and the object's state is read anew for each one.
    ScopedNoImmediateDestruction noDestruction;
    for (Animator* a : selected)
    {
        GameObject* go = a->GetGameObjectPtr();
        if (go != nullptr && go->IsActive() && a->IsInitialized())
            a->DirtySceneObjects(frameDelta);
    }
}

// Both steps belong to one animator and run in one job. Events are merely collected here;
// FireAnimationEvents calls the handlers later, outside the jobs.
void Animator::ProcessAnimationsJob(void* animator)
{
    Animator& a = *static_cast<Animator*>(animator);
    a.ProcessAnimationsStep();
    a.PrepareAnimationEvents();
}

void Animator::RetargeterJob(void* animator) { static_cast<Animator*>(animator)->RetargetStep(); }
void Animator::IKJob(void* animator) { static_cast<Animator*>(animator)->IKStep(); }
void Animator::WriteJob(void* animator) { static_cast<Animator*>(animator)->WriteStep(); }

// Updates this animator alone, at once, also when it is disabled. Without a bound playable after
// Prepare there is nothing to evaluate.
void Animator::UpdateWithDelta(float deltaTime)
{
    Prepare();
    if (m_BoundPlayable == nullptr)
        return;
    // A controller of its own, ticked once, makes FrameDelta answer deltaTime for the one job
    // below. The job only points at it, which is enough because UpdateAvatars finishes before this
    // returns.
    PlayableController controller;
    controller.Tick(deltaTime);
    dynamic_array<DirectorJob> jobs(kMemTempAlloc);
    jobs.push_back(DirectorJob{&controller, this, 0, m_BoundPlayable, 0});
    UpdateAvatars(jobs, true, true, true);
}

void Animator::InitStep(float deltaTime)
{
    // Automatic playback moves the cursor by the scaled delta: 0.02 seconds at speed 2 advance it
    // by 0.04.
    if (IsAutoPlayingBack())
        SetPlaybackTimeInternal(m_AvatarPlayback.CursorTime() + deltaTime * m_Speed);
    if (IsPlayingBack())
    {
        // The pending playback delta is used once and then cleared, so a frame in which the
        // playback time did not change evaluates with 0 instead of repeating the last step.
        deltaTime = m_PlaybackDeltaTime;
        m_PlaybackDeltaTime = 0.0F;
    }
    m_AvatarDataSet.input->m_DeltaTime = deltaTime;
    m_AvatarDataSet.input->m_LinearVelocityBlending = m_LinearVelocityBlending;
}

void Animator::EvaluateController(float deltaTime)
{
    if (m_OwnControllerPlayable == nullptr || !m_OwnControllerPlayable->IsInitialized())
        return;
    ControllerMemory* memory = m_OwnControllerPlayable->GetMemory().memory;
    // The controller counts as evaluated only once time moves, or when the animator is disabled
    // and updated by hand. FireBehaviours skips a controller whose value is still 0, so an enabled
    // animator updated with delta 0 does not announce its states yet through this path.
    if (memory->m_FirstEval == 0 && (deltaTime != 0.0F || !GetEnabled()))
        memory->m_FirstEval = 1;
    m_OwnControllerPlayable->UpdateGraph(deltaTime);
    // Asked again because the graph update may have undone the binding. The buffers are allocated
    // after the update, so they match the graph as it now stands.
    if (IsInitialized())
        m_OwnControllerPlayable->AnimationPlayableAllocateRecursive(m_EvaluationConstant);
}

// Evaluates the playable tree straight into the avatar's output buffers, then derives the avatar's
// motion. The order matters: the blended values come first, EvaluateAvatarDX makes the frame's
// motion from them, TargetMatch corrects that motion, and ComputeRootMotionResults publishes it.
void Animator::ProcessAnimationsStep()
{
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.ProcessAnimations"), 0);
    // Cleared before anything can return, so an animator without values or root motion reports no
    // movement instead of that of the last frame.
    m_DeltaPosition = Vector3f::zero;
    m_DeltaRotation = Quaternionf::identity();
    m_Velocity = Vector3f::zero;
    m_AngularVelocity = Vector3f::zero;
    AvatarDataSet& set = m_AvatarDataSet;
    AnimationNodeState state;
    // The state borrows the output's own buffers: what the tree writes into it is the result, with
    // no copy afterwards.
    state.m_Values = set.output->m_Values;
    state.m_ValuesMask = set.output->m_ValuesMask;
    state.m_MotionOutput = set.output->m_MotionOutput;
    state.m_HumanPose = set.output->m_HumanPose;
    // The base pose is collected only when layers leave the mass centre alone; RetargetStep passes
    // on the same setting.
    state.m_HumanPoseBase = set.input->m_LayersAffectMassCenter ? nullptr : set.output->m_HumanPoseBase;
    AnimationPlayableEvaluationInput input;
    input.m_AvatarInput = set.input;
    input.m_HumanPoseMask = human::FullBodyMask();
    AnimationPlayableEvaluationOutput output;
    output.m_NodeState = &state;
    // The animator's own controller playable takes precedence over the playable the job bound.
    AnimationPlayable* root = m_OwnControllerPlayable != nullptr ? m_OwnControllerPlayable : m_BoundPlayable;
    if (root == nullptr || state.m_Values == nullptr)
        return;
    root->PreProcessAnimation(m_EvaluationConstant, nullptr);
    root->AnimationPlayableAllocateRecursive(m_EvaluationConstant);
    AnimationPlayableEvaluateBegin(m_EvaluationConstant, input, output);
    root->ProcessAnimation(m_EvaluationConstant, input, output);
    AnimationPlayableEvaluateEnd(m_EvaluationConstant, input, output);
    // Handed from the tree's output to the avatar's input before the avatar is evaluated.
    set.input->m_IKOnFeet = output.m_FootIK;
    EvaluateAvatarDX(m_BindingsDataSet.generic->controllerBindingConstant, set.input, set.memory, set.workspace, set.output);
    // Has to sit between the evaluation that produces the delta and the results computed from it;
    // later, the correction would miss m_DeltaPosition and the avatar's new placement.
    TargetMatch();
    // A finished match frees the target for the next one.
    m_MatchInterrupt = false;
    if (set.output->m_MotionOutput != nullptr && (set.constant->isHuman() || m_EvaluationConstant.m_HasRootMotion))
        ComputeRootMotionResults();
}

namespace
{
    Vector3f ToVector(const math::_float4& v)
    {
        float f[4];
        std::memcpy(f, &v, sizeof(f));
        return Vector3f(f[0], f[1], f[2]);
    }
    Quaternionf ToQuaternion(const math::_float4& v)
    {
        float f[4];
        std::memcpy(f, &v, sizeof(f));
        return Quaternionf(f[0], f[1], f[2], f[3]);
    }
    Quaternionf NormalizedOrIdentity(const Quaternionf& q)
    {
        // A zero or vanishing quaternion has no direction to normalise and would give a useless
        // rotation, so it becomes the identity.
        const float sq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
        return sq > 1e-30F ? NormalizeSafe(q) : Quaternionf::identity();
    }
    Vector3f Scaled(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z); }
}

// Turns the evaluated motion into the values scripts read. Deltas and velocities use the avatar's
// rotation and scale from before EvaluateAvatarX, while target and pivot use the placement after
// it, so that call must stay in the middle.
void Animator::ComputeRootMotionResults()
{
    AvatarDataSet& set = m_AvatarDataSet;
    const MotionOutput* motion = set.output->m_MotionOutput;
    const float s = set.constant->isHuman() ? set.constant->m_Human->m_Scale : 1.0F;
    const Quaternionf avatarRotation = GetAvatarRotation();
    const Vector3f avatarScale = GetAvatarScale();
    // Human motion is stored in units of the human scale. With scale 0.5, avatar scale 1 and no
    // rotation, a stored step of 0.2 becomes 0.1.
    m_DeltaPosition = RotateVectorByQuat(avatarRotation, Scaled(ToVector(MotionOutputGetDeltaPosition(motion)), avatarScale) * s);
    m_DeltaRotation = NormalizedOrIdentity(ToQuaternion(MotionOutputGetDeltaRotation(motion)));
    m_Velocity = RotateVectorByQuat(avatarRotation, Scaled(ToVector(motion->m_Velocity), avatarScale) * s);
    m_AngularVelocity = RotateVectorByQuat(avatarRotation, ToVector(motion->m_AngularVelocity));
    EvaluateAvatarX(set.constant, set.input, set.output, set.memory, set.workspace);
    // Read a second time on purpose: the locals above still hold the placement the motion started
    // from.
    const Vector3f position = GetAvatarPosition();
    const Quaternionf rotation = GetAvatarRotation();
    const Vector3f scale = GetAvatarScale();
    m_TargetPosition = position + RotateVectorByQuat(rotation, Scaled(scale, ToVector(motion->m_TargetX.t)));
    m_TargetRotation = NormalizedOrIdentity(rotation * ToQuaternion(motion->m_TargetX.q));
    const Vector3f pivot = ToVector(set.memory->m_Pivot) * (set.constant->isHuman() ? s : 1.0F);
    m_PivotPosition = position + RotateVectorByQuat(rotation, Scaled(scale, pivot));
}

Vector3f Animator::GetAvatarPosition() const
{
    // Before initialization the getters answer a neutral placement: position zero here, identity
    // and scale one in the two below.
    return m_AvatarDataSet.initialized ? ToVector(m_AvatarDataSet.memory->m_AvatarX.t) : Vector3f::zero;
}
Quaternionf Animator::GetAvatarRotation() const
{
    return m_AvatarDataSet.initialized ? NormalizedOrIdentity(ToQuaternion(m_AvatarDataSet.memory->m_AvatarX.q)) : Quaternionf::identity();
}
Vector3f Animator::GetAvatarScale() const
{
    return m_AvatarDataSet.initialized ? ToVector(m_AvatarDataSet.memory->m_AvatarX.s) : Vector3f::one;
}
Quaternionf Animator::GetBodyRotation() const
{
    const AvatarDataSet& set = m_AvatarDataSet;
    if (!set.initialized || !set.constant->isHuman() || set.output->m_HumanPose == nullptr)
        return Quaternionf::identity();
    return NormalizedOrIdentity(ToQuaternion(set.output->m_HumanPose->m_RootX.q));
}
float Animator::GetGravityWeight() const
{
    const AvatarDataSet& set = m_AvatarDataSet;
    // Answers 0 without motion output, so callers need not check for it.
    return set.initialized && set.output->m_MotionOutput != nullptr ? set.output->m_MotionOutput->m_GravityWeight : 0.0F;
}

void Animator::ApplyBuiltinRootMotion()
{
    // Works only inside ApplyOnAnimatorMove, which raises the pass flag, whether the call comes
    // from there or from a script's OnAnimatorMove. In playback the recorded placement is used
    // instead.
    if ((m_PassFlags & kOnAnimatorMovePass) == 0 || IsPlayingBack())
    {
        // The animator's warnings reach no log in this player.
        return;
    }
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.ApplyBuiltinRootMotion"), this);
    // Offers the motion to the object's other components first. One that moves the object itself
    // sets didApply, and the transform is then left to it. The data lives on the stack, so a
    // receiver may not keep the pointer.
    RootMotionData data;
    data.deltaPosition = m_DeltaPosition;
    data.targetRotation = GetAvatarRotation();
    data.gravityWeight = GetGravityWeight();
    data.didApply = false;
    MessageData message;
    message.SetData(&data, kMessageParameterAnimatorMoveBuiltin);
    if (GameObject* go = GetGameObjectPtr())
        go->SendMessageAny(kAnimatorMoveBuiltin, message);
    if (!IsInitialized() || data.didApply)
        return;
    // With no linear or angular motion the transform is not written at all, so a resting animator
    // neither pulls the object back nor marks it as changed.
    if (m_Velocity == Vector3f::zero && m_AngularVelocity == Vector3f::zero)
        return;
    GetGameObject().GetComponentTransform().SetPositionAndRotation(GetAvatarPosition(), GetAvatarRotation());
}

void Animator::SetTarget(int targetIndex, float targetNormalizedTime)
{
    // Index 0 is the root, 1 the body and 2 to 5 the four goals, as TargetMatch reads them. A
    // running match owns the index and time in the avatar input, so it must not be disturbed.
    if (targetIndex < 0 || targetIndex > 5 || !IsInitialized() || IsMatchingTarget())
        return;
    m_AvatarDataSet.input->m_TargetIndex = targetIndex;
    m_AvatarDataSet.input->m_TargetTime = targetNormalizedTime;
}

// Starts moving the root so that the chosen target reaches the given placement between start and
// end, in normalized time of layer 0's current state. Calls that cannot be served are ignored;
// TargetMatch does the work over the following evaluations.
void Animator::MatchTarget(const Vector3f& position, const Quaternionf& rotation, int targetIndex, const MatchTargetWeightMask& mask, float start,
                           float end)
{
    if (targetIndex < 0 || targetIndex > 5 || IsMatchingTarget() || !IsInitialized() || m_OwnControllerPlayable == nullptr ||
        !m_OwnControllerPlayable->IsInitialized())
        return;
    // A match begun during a transition would be interrupted by ShouldInterruptMatchTarget at the
    // next evaluation anyway.
    if (m_OwnControllerPlayable->IsInTransition(0))
        return;
    const AnimatorControllerPlayable::Memory& memory = m_OwnControllerPlayable->GetMemory();
    if (memory.memory->m_StateMachineCount == 0)
        return;
    // Normalized time counts loops in its whole part, so the window is moved into the loop that is
    // playing. For start 0.2 and end 0.5: at 2.1 it becomes 2.2 to 2.5, at 2.3 it opens at once
    // and ends at 2.5, and at 2.75 it is over for this loop and becomes 3.2 to 3.5.
    const float t = memory.memory->m_StateMachineMemory[0]->m_CurrentStatePreviousTime;
    const float w = std::floor(t);
    const float f = t - w;
    float absoluteStart, absoluteEnd;
    if (f <= start)
        absoluteStart = start + w, absoluteEnd = end + w;
    else if (f < end)
        absoluteStart = f + w, absoluteEnd = end + w;
    else
        absoluteStart = start + w + 1.0F, absoluteEnd = end + w + 1.0F;
    AnimatorStateInfo info;
    if (!m_OwnControllerPlayable->GetAnimatorStateInfo(0, 0, info))
        return;
    // A state that does not loop never reaches a window in a later loop. At time 0.9 the window
    // 0.2 to 0.5 would open at 1.2, past its own end, so the match is refused.
    if (!info.m_Loop && end < absoluteStart)
        return;
    m_MatchStartTime = absoluteStart;
    m_MatchWeightMask = mask;
    m_MatchStateID = info.m_FullPath;
    m_MatchPosition = position;
    const float sq = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z + rotation.w * rotation.w;
    m_MatchRotation = sq > 0.0F ? rotation : Quaternionf::identity();
    m_AvatarDataSet.input->m_TargetIndex = targetIndex;
    // An end before the start lies in the next loop: start 0.8 and end 0.3 at time 2.1 give 2.8
    // and 2.3, and the end becomes 3.3.
    m_AvatarDataSet.input->m_TargetTime = absoluteEnd < absoluteStart ? absoluteEnd + 1.0F : absoluteEnd;
}

void Animator::InterruptMatchTarget(bool completeMatch)
{
    // Completing only raises a flag; the next TargetMatch applies the rest of the correction and
    // then comes back here with false, which drops the match.
    if (completeMatch)
    {
        m_MatchInterrupt = true;
        return;
    }
    m_MatchStartTime = -1.0F;
    m_MatchStateID = -1;
}

bool Animator::IsInMatchTargetState() const
{
    if (!IsInitialized() || !HasAnimatorController() || m_OwnControllerPlayable == nullptr || !m_OwnControllerPlayable->IsInitialized())
        return false;
    const AnimatorControllerPlayable::Memory& memory = m_OwnControllerPlayable->GetMemory();
    if (memory.constant == nullptr || memory.constant->m_LayerCount == 0 || memory.memory->m_StateMachineCount == 0)
        return false;
    AnimatorStateInfo info;
    if (!m_OwnControllerPlayable->GetAnimatorStateInfo(0, 0, info))
        return false;
    // MatchTarget stores the full path, but an identifier that equals the state's path or plain
    // name is accepted too.
    return m_MatchStateID == info.m_FullPath || m_MatchStateID == info.m_Path || m_MatchStateID == info.m_Name;
}

bool Animator::ShouldInterruptMatchTarget() const
{
    if (!IsMatchingTarget())
        return false;
    // The match was made for one state on layer 0, so leaving it, or just starting a transition,
    // ends it.
    const bool inTransition = m_OwnControllerPlayable != nullptr && m_OwnControllerPlayable->IsInitialized() && m_OwnControllerPlayable->IsInTransition(0);
    return inTransition || !IsInMatchTargetState();
}

// Adds to this frame's root motion the share of the remaining error that brings the target onto
// the requested placement by the end of the window.
void Animator::TargetMatch()
{
    if (ShouldInterruptMatchTarget())
        InterruptMatchTarget(true);
    AvatarDataSet& set = m_AvatarDataSet;
    if (!IsInitialized() || !IsMatchingTarget() || set.output->m_MotionOutput == nullptr)
        return;
    MotionOutput* motion = set.output->m_MotionOutput;
    const bool human = set.constant->isHuman();
    // A scale that is not positive is taken as 1, because the corrected delta is divided by it at
    // the end.
    const float s = human && set.constant->m_Human->m_Scale > 0.0F ? set.constant->m_Human->m_Scale : 1.0F;
    math::trsX delta = MotionOutputGetDeltaTransform(motion);
    delta.t = math::_float3(delta.t) * math::float4(s);
    // Where the root would stand after this frame's uncorrected motion; the error is measured from
    // there.
    const math::trsX predicted = math::Compose(set.memory->m_AvatarX, delta);

    float n = 0.0F, length = 1.0F;
    AnimatorStateInfo info;
    if (HasAnimatorController() && m_OwnControllerPlayable != nullptr && m_OwnControllerPlayable->GetLayerCount() > 0 &&
        m_OwnControllerPlayable->GetAnimatorStateInfo(0, 0, info))
    {
        n = info.m_NormalizedTime;
        length = info.m_Length;
    }
    // An interrupted match ends in this evaluation even before its window
    // opens: waiting for the window would keep it running (and refusing new
    // matches) after the state it was made for has gone.
    if (n < m_MatchStartTime && !m_MatchInterrupt)
        return;
    // The step's share of the time left. With the end at 0.5, time 0.3, delta 0.02 and length 1, k
    // is 0.02 / 0.2 = 0.1. As the remainder shrinks k grows, reaching 1 when the step covers it or
    // the end has passed, so the error is closed in full. A state without length closes it at
    // once.
    const float remaining = set.input->m_TargetTime - n;
    float k = 1.0F;
    if (remaining > 0.0F)
        k = length > 0.0F ? std::min(1.0F, std::max(0.0F, (set.input->m_DeltaTime / length) / remaining)) : 1.0F;

    const int index = set.input->m_TargetIndex;
    math::trsX target = motion->m_TargetX;
    if (m_MatchInterrupt)
    {
        // The match ends now, against where the pose actually is.
        k = 1.0F;
        // Instead of the predicted target, the evaluated pose gives the target's place. The root
        // itself, or a missing pose, is the identity, as everything here is relative to the root.
        const human::HumanPose* pose = set.output->m_HumanPose;
        if (index == 0 || pose == nullptr)
            target = math::trsIdentity();
        else if (index == 1)
            target = pose->m_RootX;
        else if (index >= 2 && index <= 5)
            target = pose->m_GoalArray[index - 2].m_X;
    }
    // Goal rotations need their fixed orientation offset before they can be compared with the
    // requested rotation; root and body have none.
    if (index >= 2 && index <= 5)
        target.q = math::quatNormalizeSafe(math::quatMul(math::_float4(target.q), human::HumanGetGoalOrientationOffset(human::Goal(index - 2))));

    math::trsX match = math::trsIdentity();
    match.t = math::float4(m_MatchPosition.x, m_MatchPosition.y, m_MatchPosition.z, 0.0F);
    match.q = math::float4(m_MatchRotation.x, m_MatchRotation.y, m_MatchRotation.z, m_MatchRotation.w);
    // The request is in world space and the target relative to the root. Expressed relative to the
    // predicted root, the two can be subtracted.
    const math::trsX local = math::RelativeTo(predicted, match);

    const math::_float3 weights =
        math::float4(m_MatchWeightMask.positionXYZWeight.x * k, m_MatchWeightMask.positionXYZWeight.y * k, m_MatchWeightMask.positionXYZWeight.z * k, 0.0F);
    math::trsX correction = math::trsIdentity();
    // Each axis closes its own weighted share: wanted 1.0, reached 0.8, weight 1 and k 0.1 add
    // 0.02. Weight 0 leaves an axis to the animation.
    correction.t = (math::_float3(local.t) - math::_float3(target.t)) * weights;
    math::_float4 dq = math::quatMul(math::_float4(local.q), math::quatConj(math::_float4(target.q)));
    // A quaternion and its negative are the same rotation. The one with positive w turns the
    // shorter way, and the blend from the identity below would otherwise take the long one.
    if (dq[3] < 0.0F)
        dq = -dq;
    const float w = m_MatchWeightMask.rotationWeight * k;
    correction.q = math::quatNormalizeSafe(math::float4(0.0F, 0.0F, 0.0F, 1.0F) * math::float4(1.0F - w) + dq * math::float4(w));

    // The correction is relative to the predicted root, so it is composed after the delta. The
    // translation then goes back to the units the motion output is stored in, undoing the scaling
    // above.
    math::trsX corrected = math::Compose(delta, correction);
    corrected.t = math::_float3(corrected.t) * math::float4(1.0F / s);
    MotionOutputSetDeltaTransform(motion, corrected);
    // At full share the error is closed and the match ends, which lets SetTarget and MatchTarget
    // work again.
    if (k >= 1.0F)
        InterruptMatchTarget(false);
}

void Animator::PrepareAnimationEvents()
{
    // While events are being fired, a handler may update this animator by hand; adding to the list
    // then would feed the loop that is walking it.
    if (m_BoundPlayable != nullptr && (m_PassFlags & kAnimationEventsPass) == 0)
        m_BoundPlayable->PrepareAnimationEvents(1.0F, m_PendingEvents);
}

void Animator::FireAnimationEvents()
{
    // A nested call from a handler leaves both the firing and the list to the outer one.
    if ((m_PassFlags & kAnimationEventsPass) != 0)
        return;
    ScopedAnimatorPass pass(*this, kAnimationEventsPass);
    if (m_FireEvents && m_BoundPlayable != nullptr)
    {
        PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.FireAnimationEvents"), this);
        // A handler may rebind the animator, which empties the list: go by index.
        for (size_t i = 0; i < m_PendingEvents.size() && IsInitialized(); i++)
        {
            // Copied, because the handler may change the list and the entry with it.
            AnimationClipEventInfo info = m_PendingEvents[i];
            if (info.m_Clip == nullptr)
                continue;
            AnimatorClipInfo clipInfo;
            clipInfo.m_ClipInstanceID = info.m_ClipInstanceID;
            clipInfo.m_Weight = info.m_Weight;
            info.m_Clip->FireAnimationEvents(info.m_PreviousTime, info.m_Time, *this, &info.m_StateInfo, &clipInfo, info.m_Speed < 0.0F);
        }
    }
    // Emptied also when events are switched off, so they are not delivered late once they are
    // switched on again.
    m_PendingEvents.clear();
}

// Sends the requested state messages to the behaviours of every controller of the animator, on one
// layer or, with a negative layer, on all. True when a behaviour was called, which
// ApplyOnAnimatorMove takes as the motion being handled.
bool Animator::FireBehaviours(uint32_t messages, int layer)
{
    if (m_BoundPlayable == nullptr)
        return false;
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.FireStateMachineBehaviours"), this);
    // Most controllers have no behaviours: nothing to fire, no copy of the list.
    if (std::none_of(m_ControllerPlayableCache.begin(), m_ControllerPlayableCache.end(),
                     [](const AnimatorControllerPlayable* p) { return p->HasStateMachineBehaviour(); }))
        return false;
    bool called = false;
    // The loop walks a copy since a callback may rebuild the cache. Pointers in the copy can then
    // be stale, so each is looked up in the live cache before it is used.
    dynamic_array<AnimatorControllerPlayable*> playables(m_ControllerPlayableCache, kMemTempAlloc);
    for (AnimatorControllerPlayable* playable : playables)
    {
        if (!IsInitialized())
            break;
        // The cache is rebuilt when a callback rebinds: a playable no longer in it is gone.
        if (std::find(m_ControllerPlayableCache.begin(), m_ControllerPlayableCache.end(), playable) == m_ControllerPlayableCache.end())
            continue;
        const AnimatorControllerPlayable::Memory& memory = playable->GetMemory();
        if (memory.constant == nullptr || memory.memory == nullptr || memory.workspace == nullptr || !playable->HasStateMachineBehaviour() ||
            memory.memory->m_FirstEval == 0)
            continue;
        const ControllerConstant& constant = *memory.constant;
        for (uint32_t s = 0; s < constant.m_StateMachineCount && IsInitialized(); s++)
        {
            for (uint32_t l = 0; l < constant.m_LayerCount && IsInitialized(); l++)
            {
                // Several layers may share one state machine. Going through machines first and
                // layers second tells all layers of one machine before the next machine begins.
                if (constant.m_LayerArray[l]->m_StateMachineIndex != s || (layer >= 0 && l != uint32_t(layer)))
                    continue;
                // Re-read each time: a callback may have rebuilt the memory.
                const AnimatorControllerPlayable::Memory& live = playable->GetMemory();
                if (live.workspace == nullptr || live.memory == nullptr || s >= live.workspace->m_StateMachineCount)
                    break;
                const statemachine::StateMachineOutput* out = live.workspace->m_StateMachineOutput[s];
                const statemachine::StateMachineMemory* machine = live.memory->m_StateMachineMemory[s].Get();
                if (out == nullptr || machine == nullptr)
                    continue;
                const uint32_t words[2] = {out->m_CurrentStateMessage, out->m_NextStateMessage};
                // With each state the memory fields its times come from
                // (exit, current, next): a state gone to itself is two of them.
                uint32_t states[2];
                int roles[2];
                // An exit in the first word means the transition has just ended: the first word is
                // for the state left behind, the second for the one now current. Having gone from
                // state 3 to state 5, 3 gets the exit with role 2 and 5 its message with role 0.
                // Otherwise the words belong to the current state and the one being entered.
                if ((words[0] & statemachine::kOnStateExit) != 0)
                {
                    states[0] = machine->m_ExitStateIndex;
                    states[1] = machine->m_CurrentStateIndex;
                    roles[0] = 2;
                    roles[1] = 0;
                }
                else
                {
                    states[0] = machine->m_CurrentStateIndex;
                    states[1] = machine->m_NextStateIndex;
                    roles[0] = 0;
                    roles[1] = 1;
                }
                for (int k = 0; k < 2 && IsInitialized(); k++)
                {
                    const uint32_t message = words[k] & messages;
                    if (message == 0 || (words[k] & statemachine::kStateMachineMessageNone) != 0)
                        continue;
                    AnimatorStateInfo info;
                    // The call stands left of the "or", so later behaviours still fire after an
                    // earlier one has answered true.
                    if (playable->GetAnimatorStateInfoFromStateIndex(int(l), states[k], info, roles[k]))
                        called = playable->GetBehaviourPlayer().FireStateBehaviour(info, int32_t(l), message) || called;
                }
            }
        }
    }
    return called;
}

// Lets scripts, then behaviours, move the object; if neither takes the motion, the built-in root
// motion and any generic root values are applied. Either way the avatar ends up where the object
// stands.
void Animator::ApplyOnAnimatorMove()
{
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.ApplyOnAnimatorMove"), this);
    ScopedAnimatorPass pass(*this, kOnAnimatorMovePass);
    GameObject* go = GetGameObjectPtr();
    bool handled = false;
    if (go != nullptr && (go->GetSupportedMessages() & kSupportsOnAnimatorMove) != 0)
    {
        go->SendMessage(kAnimatorMove);
        // Having a receiver is enough, whether or not it moves anything: a script with
        // OnAnimatorMove takes over the root motion.
        handled = true;
    }
    // FireBehaviours comes first in the "or" so that behaviours hear of the move even when a
    // script handled it.
    if (IsInitialized())
        handled = FireBehaviours(statemachine::kOnStateMove) || handled;
    if (!IsInitialized())
        return;
    Transform& own = GetGameObject().GetComponentTransform();
    if (IsPlayingBack())
    {
        // The recorded frame says where the object was.
        const math::trsX& x = m_AvatarDataSet.memory->m_AvatarX;
        own.SetPositionAndRotation(Vector3f(x.t.v[0], x.t.v[1], x.t.v[2]), Quaternionf(x.q.v[0], x.q.v[1], x.q.v[2], x.q.v[3]));
        return;
    }
    if (!handled)
    {
        if (m_ApplyRootMotion)
            ApplyBuiltinRootMotion();
        if (!IsInitialized())
            return;
        const AnimatorGenericBindingConstant& generic = *m_BindingsDataSet.generic;
        if (HasGenericRootTransformPropertyValues(generic, m_ApplyRootMotion))
            SetGenericRootTransformPropertyValues(generic, *m_AvatarDataSet.output->m_Values, own, m_ApplyRootMotion);
    }
    // Read back after everyone had a say, so the next evaluation starts from the object's real
    // placement, including moves made by scripts or physics. Without this the avatar would drift
    // away from its object.
    const Vector3f p = own.GetPosition();
    const Quaternionf q = own.GetRotation();
    math::trsX& x = m_AvatarDataSet.memory->m_AvatarX;
    x.t.v[0] = p.x, x.t.v[1] = p.y, x.t.v[2] = p.z;
    x.q.v[0] = q.x, x.q.v[1] = q.y, x.q.v[2] = q.z, x.q.v[3] = q.w;
}

void Animator::ApplyOnAnimatorIK(int layer)
{
    ScopedAnimatorPass pass(*this, kOnAnimatorIKPass);
    GameObject* go = GetGameObjectPtr();
    if (go != nullptr && (go->GetSupportedMessages() & kSupportsOnAnimatorIK) != 0)
    {
        MessageData data;
        data.SetInt(layer);
        go->SendMessageAny(kAnimatorIK, data);
    }
    // The script may have rebound the animator, so it is asked again before the behaviours of this
    // layer.
    if (IsInitialized())
        FireBehaviours(statemachine::kOnStateIK, layer);
}

void Animator::RetargetStep()
{
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.EvaluateRetargeter"), 0);
    AvatarDataSet& s = m_AvatarDataSet;
    EvaluateAvatarRetarget(s.constant, s.input, s.output, s.memory, s.workspace,
                           s.input->m_LayersAffectMassCenter || HasOnlySingleLayeredController());
}

void Animator::IKStep()
{
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.EvaluateIK"), 0);
    AvatarDataSet& s = m_AvatarDataSet;
    // Set per layer by the second pass; returning here keeps the pose of the previous run.
    if (!s.workspace->m_RunIK)
        return;
    EvaluateAvatarIK(s.constant, s.input, s.output, s.memory, s.workspace, s.workspace->m_ComputeHints);
    EvaluateAvatarEnd(s.constant, s.input, s.output, s.memory, s.workspace);
}

void Animator::WriteStep()
{
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.WriteAnimatedValues"), 0);
    AvatarDataSet& s = m_AvatarDataSet;
    if (!s.workspace->m_WritePending)
        return;
    // Cleared before the work, so the early returns below use the request up too and a later batch
    // of the pass does not repeat it.
    s.workspace->m_WritePending = false;
    if (!m_HasTransformHierarchy)
    {
        // Optimized: the pose lives only in the avatar skeleton.
        const skeleton::Skeleton* nodes = s.constant->m_AvatarSkeleton.Get();
        const skeleton::SkeletonPose* defaults = s.constant->m_AvatarSkeletonPose.Get();
        if (nodes == nullptr || defaults == nullptr || s.output->m_SkeletonPose == nullptr || s.output->m_SkeletonPoseGlobal == nullptr)
            return;
        const ControllerBindingConstant* binding = m_BindingsDataSet.generic->controllerBindingConstant;
        SkeletonPoseFromValue(*nodes, *defaults, *s.output->m_Values, binding->m_SkeletonTQSMap, *s.output->m_SkeletonPose,
                              s.constant->isHuman() ? s.constant->m_HumanSkeletonReverseIndexArray.Get() : nullptr, false);
        // A generic skeleton's root node has no placement of its own here and takes the avatar's;
        // for humans the pose already has it.
        if (!s.constant->isHuman() && s.output->m_SkeletonPose->m_Count > 0)
            s.output->m_SkeletonPose->m_X[0] = s.memory->m_AvatarX;
        // The local pose is copied and then made global in place, which leaves the local one
        // intact.
        skeleton::SkeletonPoseCopy(s.output->m_SkeletonPose, s.output->m_SkeletonPoseGlobal);
        skeleton::SkeletonPoseComputeGlobal(nodes, s.output->m_SkeletonPoseGlobal, s.output->m_SkeletonPoseGlobal);
        SetExposedSkeletonTransforms(*m_BindingsDataSet.generic, *s.output->m_SkeletonPoseGlobal, *s.bindings);
        // From here GetGlobalSpaceSkeletonPose may lend out the output buffer.
        s.memory->m_SkeletonPoseOutputReady = true;
        return;
    }
    // Human bones first, then the values bound to single transforms.
    if (s.constant->isHuman() && s.output->m_SkeletonPose != nullptr)
        SetHumanTransformPropertyValues(*s.bindings, *s.output->m_SkeletonPose, true);
    SetGenericTransformPropertyValues(*m_BindingsDataSet.generic, *s.output->m_Values, &GetGameObject().GetComponentTransform());
}

// The part of writing that has to happen outside the jobs: properties of components and objects,
// and the notifications for transforms. Setting a property can run foreign code, so the binding is
// checked between the steps.
void Animator::DirtySceneObjects(float frameDelta)
{
    const AnimatorGenericBindingConstant* generic = m_BindingsDataSet.generic;
    ValueArray* values = m_AvatarDataSet.output->m_Values;
    SetGenericFloatPropertyValues(*generic, *values);
    if (IsInitialized())
        SetGenericPPtrPropertyValues(*generic, *values);
    if (!IsInitialized())
        return;
    if (m_HasTransformHierarchy)
        SetTransformPropertyApplyMainThread(GetGameObject().GetComponentTransform(), generic, m_AvatarDataSet.bindings);
    else if (m_AvatarDataSet.constant != nullptr)
        SetFlattenedSkeletonTransformsMainThread(GetGameObject().GetComponentTransform(), m_AvatarDataSet.bindings);
    // An update with delta 0 does not count as the first evaluation, so a culled animator stays
    // selected until one with time has been written.
    if (frameDelta != 0.0F)
        m_AvatarDataSet.memory->m_FirstEval = false;
}

namespace
{
    void AxesOf(const math::affineX& x, Vector3f axes[3])
    {
        const math::_float3* cols[3] = {&x.rs.c0, &x.rs.c1, &x.rs.c2};
        for (int i = 0; i < 3; i++)
        {
            float v[4];
            std::memcpy(v, cols[i], sizeof(v));
            axes[i] = Vector3f(v[0], v[1], v[2]);
        }
    }

    // The rotation of the orthonormalised axes (z kept, then x); the
    // identity when they span no frame.
    Quaternionf RotationOfAxes(const Vector3f axes[3])
    {
        // The second axis of the input is not read: y follows from z and x, so the frame is
        // right-handed whatever was stored. Parallel z and x give a zero y and thus the identity.
        const Vector3f y = Cross(axes[2], axes[0]);
        if (Magnitude(axes[0]) < 1e-30F || Magnitude(axes[2]) < 1e-30F || Magnitude(y) < 1e-30F)
            return Quaternionf::identity();
        Matrix4x4f m;
        m.SetPositionAndOrthoNormalBasis(Vector3f::zero, Normalize(axes[0]), Normalize(y), Normalize(axes[2]));
        Quaternionf q;
        MatrixToQuaternion(m, q);
        return q;
    }

    Quaternionf RotationOf(const math::affineX& x)
    {
        Vector3f axes[3];
        AxesOf(x, axes);
        return RotationOfAxes(axes);
    }
}

// Writes the poses of the exposed bones, relative to the skeleton's first node, into their
// transforms, splitting each matrix into position, rotation and scale.
void Animator::SetExposedSkeletonTransforms(const AnimatorGenericBindingConstant& generic, const skeleton::SkeletonPoseT<math::affineX>& global,
                                            const AvatarBindingConstant& avatar)
{
    if (global.m_Count == 0)
        return;
    const math::affineX& root = global.m_X[0];
    for (uint32_t i = 0; i < avatar.exposedTransformCount; i++)
    {
        const ExposedTransform& exposed = avatar.exposedTransforms[i];
        // A rebind may leave indices of another skeleton: those are skipped.
        if (exposed.transform == nullptr || exposed.skeletonIndexForUpdateTransform < 0 ||
            uint32_t(exposed.skeletonIndexForUpdateTransform) >= global.m_Count)
            continue;
        const math::affineX local = math::AffineRelativeTo(root, global.m_X[exposed.skeletonIndexForUpdateTransform]);
        Vector3f axes[3];
        AxesOf(local, axes);
        float t[4];
        std::memcpy(t, &local.t, sizeof(t));
        Vector3f scale(Magnitude(axes[0]), Magnitude(axes[1]), Magnitude(axes[2]));
        bool degenerate = false;
        // An axis without length gives no direction for a rotation; its scale becomes exactly 0
        // and the rotation the identity.
        for (int c = 0; c < 3; c++)
            if (scale[c] < 1e-30F)
            {
                scale[c] = 0.0F;
                degenerate = true;
            }
        // A mirrored frame keeps a proper rotation: the flip goes into x's scale.
        if (Dot(Cross(axes[0], axes[1]), axes[2]) < 0.0F)
        {
            // For axes (-1,0,0), (0,1,0), (0,0,1) the triple product is -1: x's scale becomes -1,
            // its axis (1,0,0), and the rotation is the identity.
            scale.x = -scale.x;
            axes[0] = -axes[0];
        }
        const Quaternionf rotation = degenerate ? Quaternionf::identity() : RotationOfAxes(axes);
        Transform& transform = *exposed.transform;
        // No notifications here, as WriteStep runs in a job; DirtySceneObjects does the
        // main-thread half later.
        transform.SetLocalPositionWithoutNotification(Vector3f(t[0], t[1], t[2]));
        transform.SetLocalRotationWithoutNotification(rotation);
        if (generic.exposedTransformScaleFlags != nullptr && generic.exposedTransformScaleFlags[i] != 0)
            transform.SetLocalScaleWithoutNotification(scale);
    }
}

// Answers the pose of the last write when it is current, else a temporary one made from the
// avatar's defaults with the avatar's placement at the root. The caller cannot tell them apart and
// gives either back through FreeGlobalSpaceSkeletonPose. Null when no pose can be made.
const skeleton::SkeletonPoseT<math::affineX>* Animator::GetGlobalSpaceSkeletonPose(int node, Quaternionf& rotation)
{
    rotation = Quaternionf::identity();
    const AvatarDataSet& s = m_AvatarDataSet;
    if (!s.initialized || s.output == nullptr || s.output->m_SkeletonPoseGlobal == nullptr)
        return nullptr;
    const skeleton::SkeletonPoseT<math::affineX>* pose = s.output->m_SkeletonPoseGlobal;
    if (!s.memory->m_SkeletonPoseOutputReady)
    {
        const skeleton::Skeleton* nodes = s.constant->m_AvatarSkeleton.Get();
        const skeleton::SkeletonPose* defaults = s.constant->m_AvatarSkeletonPose.Get();
        if (nodes == nullptr || defaults == nullptr)
            return nullptr;
        memory::Allocator& temp = m_Allocator;
        skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose<math::trsX>(nodes, temp);
        skeleton::SkeletonPoseT<math::affineX>* global = skeleton::CreateSkeletonPose<math::affineX>(nodes, temp);
        if (local == nullptr || global == nullptr)
        {
            // Either allocation may have failed alone, so the other is released before giving up.
            if (local != nullptr)
                skeleton::DestroySkeletonPose(local, temp);
            if (global != nullptr)
                skeleton::DestroySkeletonPose(global, temp);
            return nullptr;
        }
        for (uint32_t i = 0; i < local->m_Count && i < defaults->m_Count; i++)
            local->m_X[i] = defaults->m_X[i];
        if (local->m_Count > 0)
            local->m_X[0] = s.memory->m_AvatarX;
        skeleton::SkeletonPoseCopy(local, global);
        skeleton::SkeletonPoseComputeGlobal(nodes, global, global);
        skeleton::DestroySkeletonPose(local, temp);
        pose = global;
    }
    // A node outside the pose still gets the pose, with the identity as its rotation.
    if (node >= 0 && uint32_t(node) < pose->m_Count)
        rotation = RotationOf(pose->m_X[node]);
    return pose;
}

void Animator::FreeGlobalSpaceSkeletonPose(const skeleton::SkeletonPoseT<math::affineX>* pose)
{
    // A pose lent from the output is recognised by its address and left alone; any other is
    // destroyed. Give a pose back before a rebind replaces the output buffer, or the comparison no
    // longer holds.
    if (pose == nullptr || (m_AvatarDataSet.output != nullptr && pose == m_AvatarDataSet.output->m_SkeletonPoseGlobal))
        return;
    skeleton::DestroySkeletonPose(const_cast<skeleton::SkeletonPoseT<math::affineX>*>(pose), m_Allocator);
}
