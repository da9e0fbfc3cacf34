/*
 * Blends the weighted inputs of a mixer into one node state. ProcessAnimation first counts the
 * active ports, then clears the output, passes one full-weight input straight through, or runs a
 * begin, per-input and end sequence over values, motion and human poses. That sequence needs a
 * weight array and a temporary node state, which PrepareBlendScratch keeps between evaluations and
 * rebuilds when the layout or flags change. The inputs' graph nodes are held separately for one
 * connection epoch and shared by evaluation, GetInput and SetMessageOnInputs.
 */
#include "Runtime/Animation/Director/AnimationMixerPlayable.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

ScriptingClassPtr AnimationMixerPlayable::GetType() const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    return classes != nullptr ? classes->animationMixerPlayable : nullptr;
}

// A null class does not match here, even if the table's own entry is null; the question then goes
// to the base class.
bool AnimationMixerPlayable::DerivesFrom(ScriptingClassPtr klass) const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (klass != nullptr && classes != nullptr && klass == classes->animationMixerPlayable)
        return true;
    return AnimationPlayable::DerivesFrom(klass);
}

// Marks the state as holding no result. The value mask is set to false while the values stay as
// they were, so readers must go by the mask. Motion is cleared for a human even without root
// motion.
void ClearAnimationNodeStateForEvaluation(const AnimationPlayableEvaluationConstant& constant, anivora::animation::AnimationNodeState& state)
{
    anivora::SetValueMask(state.m_ValuesMask, false);
    if ((constant.m_HasRootMotion || constant.m_IsHuman) && state.m_MotionOutput != nullptr)
        anivora::animation::MotionOutputClear(state.m_MotionOutput);
    if (!constant.m_IsHuman)
        return;
    if (state.m_HumanPose != nullptr)
        anivora::human::HumanPoseClear(*state.m_HumanPose);
    if (state.m_HumanPoseBase != nullptr)
        anivora::human::HumanPoseClear(*state.m_HumanPoseBase);
}

void AnimationMixerPlayable::ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                              AnimationPlayableEvaluationOutput& output)
{
    using namespace anivora;
    animation::AnimationNodeState* out = output.m_NodeState;
    if (out == nullptr)
        return;
    // The active ports, found again in the blend loop: no scratch list. The
    // inputs come from the nodes held since the last connection change
    // (every port's compatible descendant), else through the ports.
    const dynamic_array<PortConnection>& ports = GetConnections().inputs;
    const InputNode* held = HeldInputNodes();
    int active = 0;
    int single = -1;
    // A port counts as active by its own playable and weight, not by whether a compatible
    // descendant exists. With two ports at 1.0, one of them without such a descendant, active is 2
    // and the blend path runs, but only the other port adds to the total.
    for (size_t i = 0; i < ports.size(); i++)
    {
        if (!IsPlayable(ports[i].playable) || !(ports[i].weight > 0.0F))
            continue;
        active++;
        single = int(i);
    }
    if (active == 0)
    {
        ClearAnimationNodeStateForEvaluation(constant, *out);
        return;
    }
    // Only a weight of exactly 1 passes through. A lone input at 0.5 must be blended, so that the
    // end steps see a total of 0.5.
    if (active == 1 && ports[size_t(single)].weight == 1.0F)
    {
        if (AnimationPlayable* child = held != nullptr ? held[single].playable : GetNextCompatibleDescendant(single))
            child->ProcessAnimation(constant, input, output);
        return;
    }

    const bool motion = constant.m_HasRootMotion || constant.m_IsHuman;
    const bool human = constant.m_IsHuman;
    // The begin steps prepare the output for accumulation and must run before the first input is
    // blended.
    ValueArrayBlendBegin(*out->m_ValuesMask);
    if (motion && out->m_MotionOutput != nullptr)
        animation::MotionOutputBlendBegin(out->m_MotionOutput, constant.m_HasRootMotion, human);
    if (human && out->m_HumanPose != nullptr)
        human::HumanPoseBlendBegin(*out->m_HumanPose);
    if (human && out->m_HumanPoseBase != nullptr)
        human::HumanPoseBlendBegin(*out->m_HumanPoseBase);

    // Normally finds the scratch built by AnimationPlayableAllocate and returns at once. The
    // result is not read here: the loop condition tests both pointers, and without them no input
    // is blended and the total stays 0.
    PrepareBlendScratch(constant);
    ValueArrayWeight* weights = m_Weights;
    animation::AnimationNodeState* temporary = m_Temporary;
    float total = 0.0F;
    for (size_t i = 0; weights != nullptr && temporary != nullptr && i < ports.size(); i++)
    {
        const float w = ports[i].weight;
        if (!IsPlayable(ports[i].playable) || !(w > 0.0F))
            continue;
        AnimationPlayable* child = held != nullptr ? held[i].playable : GetNextCompatibleDescendant(int(i));
        if (child == nullptr)
            continue;
        // Counts only the inputs that are really blended, since the motion and pose end steps work
        // from this sum: weights 0.25 and 0.5 give 0.75.
        total += w;
        AnimationPlayableEvaluationOutput childOutput;
        childOutput.m_NodeState = temporary;
        // Each child writes into the same temporary state, so it has to be blended into the output
        // before the next iteration.
        child->ProcessAnimation(constant, input, childOutput);
        // One evaluated input that asks for foot IK is enough to turn it on for the whole mix.
        output.m_FootIK = output.m_FootIK || childOutput.m_FootIK;
        ValueArrayBlendNode(*out->m_Values, *weights, *out->m_ValuesMask, *temporary->m_Values, *temporary->m_ValuesMask, w);
        if (motion && out->m_MotionOutput != nullptr && temporary->m_MotionOutput != nullptr)
            animation::MotionOutputBlendNode(out->m_MotionOutput, temporary->m_MotionOutput, w, constant.m_HasRootMotion, human,
                                             input.m_HumanPoseMask);
        if (human && out->m_HumanPose != nullptr)
            human::HumanPoseBlendNode(*out->m_HumanPose, temporary->m_HumanPose, w);
        if (human && out->m_HumanPoseBase != nullptr)
            human::HumanPoseBlendNode(*out->m_HumanPoseBase, temporary->m_HumanPoseBase, w);
    }
    // An additive evaluation passes no defaults, so the end step has no default values to bring
    // into the result.
    if (weights != nullptr)
        ValueArrayBlendEnd(*out->m_Values, *out->m_ValuesMask, *weights, input.m_Additive ? nullptr : constant.m_DefaultValues);
    // Each end step gets its own copy of the total, so whatever one does to its argument cannot
    // reach the next.
    float motionTotal = total;
    if (motion && out->m_MotionOutput != nullptr)
        animation::MotionOutputBlendEnd(out->m_MotionOutput, constant.m_HasRootMotion, human, input.m_HumanPoseMask, motionTotal);
    if (human && out->m_HumanPose != nullptr)
    {
        float poseTotal = total;
        human::HumanPoseBlendEnd(*out->m_HumanPose, poseTotal);
    }
    if (human && out->m_HumanPoseBase != nullptr)
    {
        float poseTotal = total;
        human::HumanPoseBlendEnd(*out->m_HumanPoseBase, poseTotal);
    }
}

AnimationMixerPlayable::~AnimationMixerPlayable() { FreeBlendScratch(); }

// Building the scratch here keeps its allocations out of the evaluation as long as the layout and
// flags stay the same.
void AnimationMixerPlayable::AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant)
{
    PrepareBlendScratch(constant);
    AnimationPlayable::AnimationPlayableAllocate(constant);
}

void AnimationMixerPlayable::DeallocateResources()
{
    FreeBlendScratch();
    AnimationPlayable::DeallocateResources();
}

// Returns true when both scratch objects are ready. They are reused only if everything they were
// built from is unchanged; the layout is compared by address, not by content. A new input to their
// creation needs its own remembered field and a test here.
bool AnimationMixerPlayable::PrepareBlendScratch(const AnimationPlayableEvaluationConstant& constant)
{
    const bool motion = constant.m_HasRootMotion || constant.m_IsHuman;
    const bool human = constant.m_IsHuman;
    if (m_Weights != nullptr && m_Temporary != nullptr && m_ScratchLayout == constant.m_ValueLayout && m_ScratchMotion == motion &&
        m_ScratchHuman == human && m_ScratchNoBasePose == constant.m_LayersAffectMassCenter)
        return true;
    // Also runs when there is no layout, so scratch of an earlier layout does not survive.
    FreeBlendScratch();
    if (constant.m_ValueLayout == nullptr)
        return false;
    m_Weights = anivora::CreateValueArrayWeight(constant.m_ValueLayout, m_CoreAllocator);
    m_Temporary =
        anivora::animation::CreateAnimationNodeState(*constant.m_ValueLayout, motion, human, constant.m_LayersAffectMassCenter, m_CoreAllocator);
    m_ScratchLayout = constant.m_ValueLayout;
    m_ScratchMotion = motion;
    m_ScratchHuman = human;
    m_ScratchNoBasePose = constant.m_LayersAffectMassCenter;
    // If only one object was created this is false, and the next call fails the reuse test on the
    // null pointer, frees the other and tries again.
    return m_Weights != nullptr && m_Temporary != nullptr;
}

// Runs from deallocation, rebuilding and the destructor, so the pointers are reset to keep a later
// call from destroying the same objects twice. The remembered flags can stay, because null
// pointers already rule out reuse.
void AnimationMixerPlayable::FreeBlendScratch()
{
    anivora::animation::DestroyAnimationNodeState(m_Temporary, m_CoreAllocator);
    anivora::DestroyValueArrayWeight(m_Weights, m_CoreAllocator);
    m_Temporary = nullptr;
    m_Weights = nullptr;
    m_ScratchLayout = nullptr;
}

// The epoch is taken before the look-ups, so a connection change during them leaves the array
// marked with an older epoch and it is not reused. Entries start with their clip fields unknown;
// SetMessageOnInputs fills those in on first use. Null means the inputs cannot be held, and
// callers go through the ports.
AnimationMixerPlayable::InputNode* AnimationMixerPlayable::FindInputNodes() const
{
    const uint32_t epoch = Playable::GetConnectionEpoch();
    const int count = Playable::GetInputCount();
    m_InputNodesHeld = false;
    if (count > kHeldInputs || !HoldsInputNodes())
        return nullptr;
    for (int i = 0; i < count; i++)
    {
        AnimationPlayable* input = GetNextCompatibleDescendant(i);
        m_InputNodes[i] = InputNode{input, input != nullptr ? input->GetGraphNode() : nullptr, nullptr, false};
    }
    m_InputNodeCount = uint8_t(count);
    m_InputNodesHeld = true;
    m_InputNodesEpoch = epoch;
    return m_InputNodes;
}

anivora::statemachine::AnimationGraphNode* AnimationMixerPlayable::GetInput(int port) const
{
    // Asked many times a frame: the held answer without a call, the
    // look-up through the ports out of line.
    if (m_InputNodesHeld && m_InputNodesEpoch == Playable::GetConnectionEpoch() && HoldsInputNodes())
        return uint32_t(port) < m_InputNodeCount ? m_InputNodes[port].node : nullptr;
    return FindInput(port);
}

// Refills the held array where possible, so the following GetInput calls are answered from it
// until the epoch moves.
anivora::statemachine::AnimationGraphNode* AnimationMixerPlayable::FindInput(int port) const
{
    if (const InputNode* held = FindInputNodes())
        return uint32_t(port) < m_InputNodeCount ? held[port].node : nullptr;
    AnimationPlayable* input = GetNextCompatibleDescendant(port);
    return input != nullptr ? input->GetGraphNode() : nullptr;
}

// Gives the message to inputs with a weight above 0 and resets the others to
// kStateMachineMessageNone, so that an input that has faded out does not keep an old message. With
// weights 0.7 and 0, only the first gets it. The none message itself goes to both.
void AnimationMixerPlayable::SetMessageOnInputs(uint32_t message)
{
    using anivora::statemachine::kStateMachineMessageNone;
    const dynamic_array<PortConnection>& ports = GetConnections().inputs;
    if (InputNode* held = HeldInputNodes())
    {
        for (size_t i = 0; i < ports.size(); i++)
        {
            InputNode& input = held[i];
            if (input.node == nullptr)
                continue;
            // fieldsKnown is separate from the pointer because null is a valid answer: a node
            // without clip fields is asked only once per filled array.
            if (!input.fieldsKnown)
            {
                input.fields = input.node->GetClipFields();
                input.fieldsKnown = true;
            }
            if (input.fields != nullptr)
                input.fields->m_Message =
                    message == kStateMachineMessageNone || ports[i].weight > 0.0F ? message : uint32_t(kStateMachineMessageNone);
        }
        return;
    }
    // Same rule without the held array: nodes and fields are looked up anew on each call.
    for (size_t i = 0; i < ports.size(); i++)
    {
        AnimationPlayable* child = GetNextCompatibleDescendant(int(i));
        anivora::statemachine::AnimationGraphNode* node = child != nullptr ? child->GetGraphNode() : nullptr;
        if (anivora::statemachine::ClipPlayableFields* fields = node != nullptr ? node->GetClipFields() : nullptr)
            fields->m_Message = message == kStateMachineMessageNone || ports[i].weight > 0.0F ? message : uint32_t(kStateMachineMessageNone);
    }
}

// Tests for non-zero, not for positive, so a negative weight counts here although ProcessAnimation
// ignores it.
bool AnimationMixerPlayable::HasWeightedInput() const
{
    for (const PortConnection& port : GetConnections().inputs)
        if (port.weight != 0.0F)
            return true;
    return false;
}

void AnimationMixerPlayable::ClearInputWeights()
{
    for (size_t i = 0; i < GetConnections().inputs.size(); i++)
        Playable::SetInputWeight(int(i), 0.0F);
}

// Equal or out-of-range ports leave the mixer unchanged. With A at weight 0.3 on port 0 and B at
// 0.7 on port 1, the result is B at 0.3 and A at 0.7. Either port may be empty; its partner then
// simply moves over. Connected inputs must be AnimationPlayables, as the casts below do not check.
void AnimationMixerPlayable::SwapInputs(int a, int b)
{
    if (a == b || a < 0 || b < 0 || a >= Playable::GetInputCount() || b >= Playable::GetInputCount())
        return;
    // Read before disconnecting, while the ports still carry their weights.
    const float weightA = Playable::GetInputWeight(a);
    const float weightB = Playable::GetInputWeight(b);
    // Both ports are emptied before either is connected again, so each playable moves to a free
    // port.
    Playable* first = DisconnectPort(a);
    Playable* second = DisconnectPort(b);
    // Weights stay with the ports: only the playables trade places.
    if (second != nullptr)
        ConnectNoTopologyChange(static_cast<AnimationPlayable*>(second), this, 0, a);
    if (first != nullptr)
        ConnectNoTopologyChange(static_cast<AnimationPlayable*>(first), this, 0, b);
    // Written last, to override whatever weights the disconnecting and connecting left on the
    // ports.
    Playable::SetInputWeight(a, weightA);
    Playable::SetInputWeight(b, weightB);
}
