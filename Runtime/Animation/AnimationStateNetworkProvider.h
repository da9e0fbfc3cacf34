#pragma once
// The animation module's side of the legacy network layer's state records.
#include "Runtime/Interfaces/IAnimationStateNetworkProvider.h"

class AnimationStateNetworkProvider final : public IAnimationStateNetworkProvider
{
public:
    // Each builds the component's states first. A count beyond the state
    // count is cut to it: the count comes from a peer.
    int GetNetworkAnimationStateCount(Animation& animation) override;
    void GetNetworkAnimationState(Animation& animation, AnimationStateForNetwork* records, int count) override;
    void SetNetworkAnimationState(Animation& animation, const AnimationStateForNetwork* records, int count) override;
};

void InitializeAnimationStateNetworkProvider();
void CleanupAnimationStateNetworkProvider();
