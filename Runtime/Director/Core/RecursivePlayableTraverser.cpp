/*
 * Walks a playable graph depth first from a given root towards its inputs, with a loop and a stack
 * of steps in place of recursion. Entering a playable calls the visitor if its weight is positive,
 * marks it as on the path and pushes a step; each turn of the loop then takes one input port of
 * the top step, mixes it into the hash and decides whether to enter what it holds. When the ports
 * run out, the mark is cleared and the step popped.
 */
#include "Runtime/Director/Core/RecursivePlayableTraverser.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/dynamic_array.h"

// The multiplier is odd and a rotation loses no bits, so at one port two different addresses never
// hash alike. A null input gives 0 at any port.
uint64_t RecursivePlayableTraverser::PortHash(const Playable* input, int oneBasedPort)
{
    // The whole pointer on a 64-bit host: with only its low half two
    // playables could hash alike and a replaced input would go unnoticed.
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(input)) * 0x106689D45497FDB5ull;
    // Rotations repeat every 64 ports, so port 65 turns as far as port 1. Port 64 gives 0, which
    // is returned unrotated because a shift by 64 bits is undefined.
    const unsigned r = static_cast<unsigned>(oneBasedPort) & 63u;
    return r == 0 ? h : (h << r) | (h >> (64u - r));
}

namespace
{
    struct Step
    {
        Playable* playable;
        Playable* parent;
        float weight;
        int nextInput;
    };

    // A small stack on the machine stack; deeper graphs spill to the heap.
    class StepStack
    {
    public:
        StepStack() : m_Spill(kMemTempAlloc) {}
        bool Empty() const { return m_Count == 0; }
        // Must not be called on an empty stack. With 49 steps the top is m_Spill[0]; a later Push
        // may move the spilled steps, so the reference is good only until then.
        Step& Top() { return m_Count <= kInline ? m_Inline[m_Count - 1] : m_Spill[m_Count - 1 - kInline]; }
        void Push(const Step& step)
        {
            if (m_Count < kInline)
                m_Inline[m_Count] = step;
            else
                m_Spill.push_back(step);
            m_Count++;
        }
        void Pop()
        {
            if (m_Count > kInline)
                m_Spill.pop_back();
            m_Count--;
        }

    private:
        enum { kInline = 48 };
        Step m_Inline[kInline];
        dynamic_array<Step> m_Spill;
        size_t m_Count = 0;
    };
}

void RecursivePlayableTraverser::Traverse(FrameData& frameData, Playable* playable, Playable* parent, DirectorPlayer* player, int port, void* userData,
                                          float weight)
{
    if (playable == nullptr)
        return;
    if (parent == nullptr)
    {
        allMultithreadable = true;
        topologyHash = 0;
    }
    bool cycleLogged = false;
    StepStack stack;
    auto enter = [&](Playable* node, Playable* nodeParent, float nodeWeight) {
        if (allMultithreadable && !node->IsMultithreadable())
            allMultithreadable = false;
        if (nodeWeight > 0.0f)
            visitor(frameData, node, nodeParent, player, port, userData);
        node->m_OnWalkPath |= Playable::kWalkTraverse;
        stack.Push(Step{node, nodeParent, nodeWeight, 0});
    };
    enter(playable, parent, weight);
    while (!stack.Empty())
    {
        Step& top = stack.Top();
        Playable* node = top.playable;
        if (top.nextInput >= node->GetInputCount())
        {
            // Cleared on leaving, so a playable shared by two branches is walked again and not
            // taken for a cycle.
            node->m_OnWalkPath &= ~Playable::kWalkTraverse;
            stack.Pop();
            continue;
        }
        const PortConnection connection = node->GetConnections().inputs[static_cast<size_t>(top.nextInput)];
        const int oneBased = ++top.nextInput;
        // Mixed before any check, so ports that are then skipped still count in the hash.
        topologyHash ^= PortHash(connection.playable, oneBased);
        Playable* input = connection.playable;
        if (!IsPlayable(input))
            continue;
        // The weight first: most ports weigh something, and the play state is a virtual call.
        const bool walk = connection.weight > 0.0f || (visitPlayingInputs && input->GetPlayState() == kPlayStatePlaying);
        if (!walk)
            continue;
        if (input->m_OnWalkPath & Playable::kWalkTraverse)
        {
            if (!cycleLogged)
                ErrorString("The playable graph has a cycle; the playable met again is skipped");
            cycleLogged = true;
            continue;
        }
        const float inputWeight = top.weight * connection.weight;
        enter(input, node, inputWeight);
    }
}
