// Sampling one clip on an animator, outside its playable tree: the clip is
// evaluated at a time through a single-clip controller of its own and its
// values (and, on a humanoid, its retargeted pose) are written into the
// scene. What the sampling builds stays in the animator's sampling data set
// until the next Sample, so the sampled parameters and muscles can be read
// back; the animator's own data sets are never touched.
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/AvatarEvaluation.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/animation/MuscleClipTables.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Runtime/anivora/human/HumanRetarget.h"

using namespace anivora;
using namespace anivora::animation;
using namespace KorviEngine::Animation;

// Evaluates one clip at one time and writes the result into the scene, without stepping the live
// controller. Sample clears the sampling data set, then builds avatar data, a one-clip controller
// with its memory, and bindings, in that order, because each step takes the ones before it. The
// evaluated curves then go into parameters and scene properties, with SampleHumanPose filling the
// skeleton pose in between on a humanoid. The sampled GetFloat and GetMuscleValue read back what
// Sample left in that set. GetRootBlendTreeConstantAndWorkspace stands apart: it looks up a
// state's blend tree in the animator's own controller playable.
void Animator::AutoAnivoraDataSet::Reset(memory::Allocator& allocator)
{
    avatar.Reset(allocator);
    // The generic bindings point into the controller's binding constant:
    // they go before the controller.
    bindings.Reset(allocator);
    // The memory was created from the controller's constant, so it is destroyed while that
    // constant still exists.
    if (controllerMemory != nullptr)
        DestroyControllerMemory(controllerMemory, allocator);
    if (controller != nullptr)
        RuntimeAnimatorController::DestroyCustomController(controller, allocator);
    // Both pointers are cleared so that a second Reset skips them and the sampled getters see an
    // empty set instead of freed blocks.
    controllerMemory = nullptr;
    controller = nullptr;
}

namespace
{
    // The sampled values of the clip's binding layout into the controller's
    // parameters, entry by entry through their identifiers.
    void CopyIntoParameters(const ValueArrayConstant* bindingLayout, const ValueArray& values, const ControllerConstant& controller,
                            ControllerMemory& memory)
    {
        // Any of the three may be null, for instance when the controller has no parameters; the
        // copy is then skipped and the memory keeps the values it was created with.
        const ValueArrayConstant* parameters = controller.m_Values.Get();
        ValueArray* destination = memory.m_Values.Get();
        if (bindingLayout == nullptr || parameters == nullptr || destination == nullptr)
            return;
        // The map has one entry per parameter and holds that parameter's position in the binding
        // layout. With parameter identifiers 7 and 9 and a layout of 9, 4, 7 it becomes 2, 0. A
        // negative entry marks a parameter the layout does not have. The storage may start
        // uninitialized because the loop writes every entry.
        dynamic_array<int32_t> map(kMemTempAlloc);
        map.resize_uninitialized(parameters->m_Count);
        for (uint32_t i = 0; i < parameters->m_Count; i++)
            map[i] = FindValueIndex(bindingLayout, parameters->m_ValueArray[i].m_ID);
        ValueArrayCopy(bindingLayout, &values, parameters, destination, map.data());
    }
}

// Returns true only when clip values were evaluated and applied. The guards ahead of the Reset
// leave the previous sampling result readable; once past them that result is gone, even if this
// call then fails.
bool Animator::Sample(AnimationClip& clip, float time)
{
    if (clip.IsLegacy() || !HasAnimatorController())
        return false;
    RuntimeAnimatorController* controller = m_ControllerReference;
    const ControllerConstant* source = controller != nullptr ? controller->GetAsset(true) : nullptr;
    if (source == nullptr)
        return false;
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.Sample"), this);

    // The data set is emptied before anything is built, since the steps below overwrite its
    // pointers and would otherwise lose the blocks of the previous call.
    AutoAnivoraDataSet& d = m_SamplingDataSet;
    d.Reset(m_Allocator);
    Avatar* avatar = m_Avatar;
    const AvatarConstant* avatarConstant = avatar != nullptr ? avatar->GetAsset() : nullptr;
    if (!SetupAvatarDataSet(avatarConstant, d.avatar, true))
        return false;
    // Each creation runs only if the one before it succeeded, so a failure travels down as a null
    // and the single test on the set below catches all of them.
    d.controller = RuntimeAnimatorController::BuildCustomController(clip, source, m_Allocator);
    d.controllerMemory = d.controller != nullptr ? CreateControllerMemory(d.controller, m_Allocator) : nullptr;
    const AnimationBindingClip* clips[1] = {&clip};
    AnimationSetBindings* set = d.controllerMemory != nullptr ? CreateAnimationSetBindings(d.controller, clips, 1, m_Allocator) : nullptr;
    // The order of the tests matters: SetupBindingsDataSet comes last because it dereferences the
    // set. Exactly one clip is required because the evaluation further down reads m_ClipEntries[0]
    // without another check.
    if (set == nullptr || set->animationSet == nullptr || set->animationSet->m_ClipCount != 1 ||
        !SetupBindingsDataSet(d.controller, *set, d.bindings, d.avatar, true))
    {
        // The bindings data set has not been given ownership of the set yet, so on this path it
        // has to be destroyed by hand.
        if (set != nullptr)
            DestroyAnimationSetBindings(set, m_Allocator);
        d.Reset(m_Allocator);
        return false;
    }
    // Ownership passes only after every step has succeeded; from here on no path in this method
    // destroys the set itself.
    d.bindings.ownsSet = true;

    const AnimatorGenericBindingConstant& generic = *d.bindings.generic;
    AvatarOutput& output = *d.avatar.output;
    const bool human = d.avatar.constant->isHuman();
    Transform& own = GetGameObject().GetComponentTransform();
    const ClipMuscleConstant* muscle = clip.GetRuntimeAsset();
    // Returns false even when the neutral pose was written, because no clip value was sampled. A
    // generic animator leaves the scene as it was here.
    if (muscle == nullptr || muscle->m_Clip.IsNull())
    {
        // Nothing to sample: a humanoid is put in its neutral pose.
        if (human && SampleHumanPose(nullptr, nullptr))
        {
            SetHumanTransformPropertyValues(*d.avatar.bindings, *output.m_SkeletonPose, true);
            SetTransformPropertyApplyMainThread(own, &generic, d.avatar.bindings);
        }
        return false;
    }

    const Clip* curves = muscle->m_Clip.Get();
    // Memory and output live for this call only, so nothing carries over from an earlier sample
    // time. Either creation may fail alone, which is why both are tested together before use and
    // separately when freed.
    ClipMemory* clipMemory = CreateClipMemory(curves, m_Allocator);
    ClipOutput* clipOutput = CreateClipOutput(curves, m_Allocator);
    const ValueArray* defaults = generic.controllerBindingConstant->m_DefaultValues;
    bool applied = false;
    if (clipMemory != nullptr && clipOutput != nullptr && defaults != nullptr)
    {
        ClipInput input;
        input.m_Time = time;
        EvaluateClip(curves, &input, clipMemory, clipOutput);
        // The mask is cleared and the defaults are laid down before the clip's values, so an entry
        // that ValuesFromClip leaves alone holds its default and not what the buffer held before.
        SetValueMask(output.m_ValuesMask, false);
        ValueArrayCopy(defaults, output.m_Values);
        ValuesFromClip(*defaults, *muscle, *clipOutput, set->animationSet->m_ClipEntries[0].m_Bindings, int(set->animationSet->m_IntegerTableStride),
                       *output.m_Values, *output.m_ValuesMask, false);
        // SampleHumanPose is reached only for a humanoid. If it lacks its buffers, posed stays
        // false and the generic values are still written.
        const bool posed = human && SampleHumanPose(muscle, clipOutput->m_Values);
        // Makes the sampled values readable by identifier later: the sampled GetFloat looks in
        // this controller memory, not in the avatar output.
        CopyIntoParameters(generic.controllerBindingConstant->m_ValueLayout, *output.m_Values, *d.controller, *d.controllerMemory);
        SetGenericFloatPropertyValues(generic, *output.m_Values);
        SetGenericPPtrPropertyValues(generic, *output.m_Values);
        // The human pose goes in first, the generic transforms second, and one apply call follows
        // both, so it has to stay after the two setters.
        if (posed)
            SetHumanTransformPropertyValues(*d.avatar.bindings, *output.m_SkeletonPose, true);
        SetGenericTransformPropertyValues(generic, *output.m_Values, nullptr);
        SetTransformPropertyApplyMainThread(own, &generic, d.avatar.bindings);
        applied = true;
    }
    if (clipOutput != nullptr)
        DestroyClipOutput(clipOutput, m_Allocator);
    if (clipMemory != nullptr)
        DestroyClipMemory(clipMemory, m_Allocator);
    return applied;
}

// Leaves its result in the sampling output's m_SkeletonPose, which Sample then writes to the
// transforms. A null muscle asks for the neutral pose, and clipValues is not read in that case.
// The avatar set must already be built with a human constant; false means a pose buffer or the
// workspace is absent and nothing was changed.
bool Animator::SampleHumanPose(const ClipMuscleConstant* muscle, const float* clipValues)
{
    AvatarDataSet& s = m_SamplingDataSet.avatar;
    AvatarOutput& output = *s.output;
    if (output.m_HumanPose == nullptr || output.m_HumanPoseBase == nullptr || output.m_SkeletonPose == nullptr || s.workspace == nullptr)
        return false;
    if (muscle != nullptr)
    {
        // The clip's pose is read into the base pose and then copied, so the retarget starts with
        // both poses equal.
        GetHumanPose(*muscle, clipValues, *output.m_HumanPoseBase);
        *output.m_HumanPose = *output.m_HumanPoseBase;
        EvaluateAvatarRetarget(s.constant, s.input, &output, s.memory, s.workspace, true);
    }
    else
    {
        // A default-constructed pose with an identity root transform stands in for the clip, so
        // the body takes its pose from the avatar's human constant alone.
        const human::HumanPose neutral;
        human::RetargetTo(s.constant->m_Human.Get(), &neutral, nullptr, math::trsIdentity(), output.m_HumanPose, s.workspace->m_BodyPose,
                          s.workspace->m_BodyPoseGlobal);
    }
    EvaluateAvatarEnd(s.constant, s.input, &output, s.memory, s.workspace);
    return true;
}

// With sampled false this is the ordinary GetFloat. Otherwise it reads the parameter memory of the
// last Sample, and out is 0 on every result except success.
int Animator::GetFloat(int id, float& out, bool sampled)
{
    if (!sampled)
        return GetFloat(id, out);
    out = 0.0F;
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    Prepare();
    const AutoAnivoraDataSet& d = m_SamplingDataSet;
    // Each code is a separate bit. Before a Sample has built the set its pointers are null and the
    // answer is kNotInitialized.
    enum { kSuccess = 1, kTypeMismatch = 2, kParameterMissing = 4, kNotInitialized = 8 };
    if (d.bindings.generic == nullptr || d.controller == nullptr || d.controllerMemory == nullptr)
        return kNotInitialized;
    const ValueArrayConstant* layout = d.controller->m_Values.Get();
    const int32_t index = FindValueIndex(layout, uint32_t(id));
    if (index < 0)
        return kParameterMissing;
    // The entry's position in the layout is not the position of its value: m_Index counts within
    // the array of its own type. In a layout of bool, float, float the last entry has position 2
    // but float slot 1, so the type must be checked before m_Index is used on m_FloatValues.
    const ValueConstant& value = layout->m_ValueArray[index];
    const ValueArray* values = d.controllerMemory->m_Values.Get();
    if (value.m_Type != kValueTypeFloat)
        return kTypeMismatch;
    if (values == nullptr || value.m_Index >= values->m_FloatCount)
        return kNotInitialized;
    out = values->m_FloatValues[value.m_Index];
    return kSuccess;
}

// The return value tells whether the muscle identifier is known, not whether a sample exists: a
// known muscle on an animator that has not been sampled gives true with out at 0.
bool Animator::GetMuscleValue(int muscleId, float& out)
{
    out = 0.0F;
    if (!IsHuman())
        return false;
    const int32_t index = FindMuscleIndex(uint32_t(muscleId));
    const AvatarDataSet& s = m_SamplingDataSet.avatar;
    if (index != -1 && m_SamplingDataSet.bindings.generic != nullptr && s.output != nullptr && s.output->m_HumanPose != nullptr)
    {
        // Without a motion output the identity transform is used, so the lookup always has a valid
        // motion to read from.
        const math::trsX motion = s.output->m_MotionOutput != nullptr ? s.output->m_MotionOutput->m_MotionX : math::trsIdentity();
        out = GetMuscleCurveValue(*s.output->m_HumanPose, motion, index);
    }
    return index != -1;
}

// Finds the root blend tree node of a state in a layer. A true result guarantees the node only;
// the workspace can still be null when the playable has not allocated one.
bool Animator::GetRootBlendTreeConstantAndWorkspace(int layer, int stateId, const BlendTreeNodeConstant*& node, BlendTreeWorkspace*& workspace)
{
    node = nullptr;
    workspace = nullptr;
    if (!HasAnimatorController() || !m_OwnControllerPlayable->IsInitialized())
        return false;
    const AnimatorControllerPlayable::Memory& memory = m_OwnControllerPlayable->GetMemory();
    const ControllerConstant* controller = memory.constant;
    // The sign is tested before the cast, since -1 as unsigned would be 4294967295.
    if (controller == nullptr || layer < 0 || uint32_t(layer) >= controller->m_LayerCount)
        return false;
    // A layer names a state machine and a motion set, and the motion set picks the tree inside
    // each state. A layer with machine 0 and motion set 1 searches the states of machine 0 and
    // takes entry 1 of the matching state's tree index array.
    const LayerConstant& layerConstant = *controller->m_LayerArray[layer];
    const uint32_t machine = layerConstant.m_StateMachineIndex;
    const uint32_t motionSet = layerConstant.m_StateMachineMotionSetIndex;
    if (machine >= controller->m_StateMachineCount)
        return false;
    const statemachine::StateMachineConstant& states = *controller->m_StateMachineArray[machine];
    for (uint32_t i = 0; i < states.m_StateConstantCount; i++)
    {
        const statemachine::StateConstant& state = *states.m_StateConstantArray[i];
        const uint32_t id = uint32_t(stateId);
        // The caller may pass the hash of the full path, the path or the bare name. A bare name
        // can match more than one state, which is why the loop does not stop at the first match.
        if (state.m_FullPathID != id && state.m_PathID != id && state.m_NameID != id)
            continue;
        if (motionSet >= state.m_BlendTreeConstantIndexCount)
            continue;
        const int32_t tree = state.m_BlendTreeConstantIndexArray[motionSet];
        // A negative index means the state has no tree for this motion set. Such a match is passed
        // over, and a node found earlier stays.
        if (tree < 0 || uint32_t(tree) >= state.m_BlendTreeConstantCount)
            continue;
        const BlendTreeConstant& constant = *state.m_BlendTreeConstantArray[tree];
        if (constant.m_NodeCount == 0)
            continue;
        // The later match wins.
        node = constant.m_NodeArray[0].Get();
        // The workspace is looked up by state machine and not by state, so it is the same for
        // every match in this loop.
        workspace = nullptr;
        if (memory.workspace != nullptr && machine < memory.workspace->m_StateMachineCount &&
            memory.workspace->m_StateMachineOutput[machine] != nullptr)
            workspace = memory.workspace->m_StateMachineOutput[machine]->m_BlendTreeWorkspace;
    }
    return node != nullptr;
}
