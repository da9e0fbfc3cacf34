#pragma once
// Blends its weighted inputs into one pose. Inputs of weight 0 or below
// are ignored; a single active input of weight exactly 1 is evaluated
// straight into the output without blend passes. Weights are not
// normalised: the core's blend ends use their total.
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/anivora/animation/StateMachine.h"

// A controller's state machines drive its mixers through the core's graph-node side.
class AnimationMixerPlayable : public AnimationPlayable, public anivora::statemachine::AnimationGraphNode
{
public:
    AnimationMixerPlayable() {}
    ~AnimationMixerPlayable() override;
    ScriptingClassPtr GetType() const override;
    void DeallocateResources() override;
    // Makes the blend's scratch up front: the first blend of a transition then allocates nothing.
    void AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant) override;
    bool DerivesFrom(ScriptingClassPtr klass) const override;
    void ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                          AnimationPlayableEvaluationOutput& output) override;

    anivora::statemachine::AnimationGraphNode* GetGraphNode() override { return this; }
    int GetInputCount() const override { return Playable::GetInputCount(); }
    // The compatible descendant at the port, when it is a graph node.
    anivora::statemachine::AnimationGraphNode* GetInput(int port) const override;
    float GetInputWeight(int port) const override { return Playable::GetInputWeight(port); }
    void SetInputWeight(int port, float weight) override { Playable::SetInputWeight(port, weight); }
    void SwapInputs(int a, int b) override;
    // The state machine's per-frame loops, read straight from the ports.
    void SetMessageOnInputs(uint32_t message) override;
    bool HasWeightedInput() const override;
    void ClearInputWeights() override;

private:
    // What the evaluation and the state machine's look-ups find at each port
    // (the compatible descendant and its graph node, and its clip fields once asked for: asking
    // marks a clip as driven by a state machine, so they are asked for only
    // where the port-by-port path asks), for mixers of up to kHeldInputs
    // ports. Held while the connection epoch stays: every connection change
    // and every playable's destruction moves it.
    enum { kHeldInputs = 4 };
    struct InputNode
    {
        AnimationPlayable* playable;  // the compatible descendant at the port
        anivora::statemachine::AnimationGraphNode* node;
        anivora::statemachine::ClipPlayableFields* fields;
        bool fieldsKnown;
    };
    // The held input nodes (m_InputNodeCount of them), found again when the
    // epoch moved; null for a mixer of more ports.
    InputNode* HeldInputNodes() const
    {
        if (m_InputNodesHeld && m_InputNodesEpoch == Playable::GetConnectionEpoch() && HoldsInputNodes())
            return m_InputNodes;
        return FindInputNodes();
    }
    InputNode* FindInputNodes() const;
    __attribute__((noinline)) anivora::statemachine::AnimationGraphNode* FindInput(int port) const;

    // The blend's scratch, made on the first blend for the constant's layout
    // and kept, so that later frames allocate nothing.
    bool PrepareBlendScratch(const AnimationPlayableEvaluationConstant& constant);
    void FreeBlendScratch();

    anivora::ValueArrayWeight* m_Weights = nullptr;
    anivora::animation::AnimationNodeState* m_Temporary = nullptr;
    const anivora::ValueArrayConstant* m_ScratchLayout = nullptr;
    bool m_ScratchMotion = false;
    bool m_ScratchHuman = false;
    bool m_ScratchNoBasePose = false;
    mutable bool m_InputNodesHeld = false;
    mutable uint8_t m_InputNodeCount = 0;
    mutable uint32_t m_InputNodesEpoch = 0;
    mutable InputNode m_InputNodes[kHeldInputs] = {};
};

// No value written, motion and poses cleared as the constant asks.
void ClearAnimationNodeStateForEvaluation(const AnimationPlayableEvaluationConstant& constant, anivora::animation::AnimationNodeState& state);
