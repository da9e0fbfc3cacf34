#pragma once
// How the legacy network layer reads and writes the states of a legacy
// Animation component without linking the animation module: one record per
// state, in the component's state order. Counts come from peers: an
// implementation never reaches past the component's states.
class Animation;

struct AnimationStateForNetwork
{
    bool enabled;
    float weight;
    float time;  // unwrapped, seconds
};

class IAnimationStateNetworkProvider
{
public:
    virtual ~IAnimationStateNetworkProvider() {}
    virtual int GetNetworkAnimationStateCount(Animation& animation) = 0;
    virtual void GetNetworkAnimationState(Animation& animation, AnimationStateForNetwork* records, int count) = 0;
    virtual void SetNetworkAnimationState(Animation& animation, const AnimationStateForNetwork* records, int count) = 0;
};
