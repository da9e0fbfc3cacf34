#pragma once
// Freezes a pose: on request it captures the node state handed down by
// the next PreProcessAnimation (a layer's previous result) and replays it
// every frame. The state machines of the core request the capture, for a
// state that has to hold its last pose.
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/anivora/animation/StateMachine.h"

class AnimationPosePlayable : public AnimationPlayable, public anivora::statemachine::AnimationGraphNode
{
public:
    AnimationPosePlayable() {}
    ~AnimationPosePlayable() override;

    void AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant) override;
    void DeallocateResources() override;
    void PreProcessAnimation(const AnimationPlayableEvaluationConstant& constant, anivora::animation::AnimationNodeState* nodeState) override;
    void ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                          AnimationPlayableEvaluationOutput& output) override;

    void RequestCapture() { m_CaptureRequested = true; }
    bool IsCaptureRequested() const { return m_CaptureRequested; }
    anivora::statemachine::AnimationGraphNode* GetGraphNode() override { return this; }
    // The graph-node side, for the core's state machines.
    void SetCaptureRequest(bool capture) override { m_CaptureRequested = capture; }
    void SetIKOnFeet(bool ikOnFeet) override { m_FootIK = ikOnFeet; }

private:
    void DestroyNodeState();

    bool m_CaptureRequested = false;
    anivora::animation::AnimationNodeState* m_NodeState = nullptr;
    bool m_FootIK = false;
};
