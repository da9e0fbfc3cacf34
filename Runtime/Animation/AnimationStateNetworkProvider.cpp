/*
 * Copies the enabled flag, weight and time of a component's animation states to and from flat
 * records, and registers the object that does so behind the module interface. Records carry no
 * name and match states by position alone, so both ends must build their states in the same order.
 * The states are built before their number is read, and both copy directions cut the count to that
 * number.
 */
#include "Runtime/Animation/AnimationStateNetworkProvider.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"

namespace
{
    // A negative count becomes 0 and one above the number of states becomes that number: with 3
    // states, -1 gives 0 and 5 gives 3.
    int ClampedCount(Animation& animation, int count)
    {
        animation.BuildAnimationStates();
        return std::max(0, std::min(count, int(animation.GetStates().size())));
    }
}

int AnimationStateNetworkProvider::GetNetworkAnimationStateCount(Animation& animation)
{
    animation.BuildAnimationStates();
    return int(animation.GetStates().size());
}

void AnimationStateNetworkProvider::GetNetworkAnimationState(Animation& animation, AnimationStateForNetwork* records, int count)
{
    count = ClampedCount(animation, count);
    for (int i = 0; i < count; i++)
    {
        const AnimationState& state = *animation.GetStates()[size_t(i)];
        records[i].enabled = state.IsEnabled();
        records[i].weight = state.GetWeight();
        // The state keeps its time as a double; the record has only float precision.
        records[i].time = float(state.GetTimeDouble());
    }
}

void AnimationStateNetworkProvider::SetNetworkAnimationState(Animation& animation, const AnimationStateForNetwork* records, int count)
{
    count = ClampedCount(animation, count);
    for (int i = 0; i < count; i++)
    {
        AnimationState& state = *animation.GetStates()[size_t(i)];
        state.SetEnabled(records[i].enabled);
        state.SetWeight(records[i].weight);
        state.SetTime(records[i].time);
    }
}

void InitializeAnimationStateNetworkProvider()
{
    if (GetIAnimationStateNetworkProvider() != nullptr)
        return;
    AnimationStateNetworkProvider* provider = NewAsNamedRoot<AnimationStateNetworkProvider>(
        kMemAnimation, "AnimationStateNetworkInterface", "AnimationStateNetworkInterface", "Runtime/Animation/AnimationStateNetworkProvider", 50);
    if (provider == nullptr)
        return;
    SetIAnimationStateNetworkProvider(provider);
}

void CleanupAnimationStateNetworkProvider()
{
    IAnimationStateNetworkProvider* provider = GetIAnimationStateNetworkProvider();
    // The interface is cleared before the delete so that it never points at a destroyed provider.
    SetIAnimationStateNetworkProvider(nullptr);
    if (provider != nullptr)
    {
        AnimationStateNetworkProvider* own = static_cast<AnimationStateNetworkProvider*>(provider);
        KORVI_DELETE(own, kMemAnimation);
    }
}
