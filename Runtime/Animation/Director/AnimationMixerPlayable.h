#pragma once
// Blends its weighted inputs into one pose. Inputs of weight 0 or below
// are ignored; a single active input of weight exactly 1 is evaluated
// straight into the output without blend passes. Weights are not
// normalised: the core's blend ends use their total.
#include "Runtime/Animation/Director/AnimationPlayable.h"

class AnimationMixerPlayable : public AnimationPlayable
{
public:
    AnimationMixerPlayable() {}
    ScriptingClassPtr GetType() const override;
    bool DerivesFrom(ScriptingClassPtr klass) const override;
    void ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                          AnimationPlayableEvaluationOutput& output) override;
};

// No value written, motion and poses cleared as the constant asks.
void ClearAnimationNodeStateForEvaluation(const AnimationPlayableEvaluationConstant& constant, anivora::animation::AnimationNodeState& state);
