#pragma once
// Test and benchmark stand-ins for the graph a state machine drives: clip
// playables that record the fields handed to them, pose playables that
// record capture requests, mixers with weighted ports, a graph of the
// shape the controller playable builds (per motion set a state-machine
// mixer over two state mixers and a pose playable; each state mixer one
// clip playable per leaf and a pose playable last), and behaviour players
// that hear nothing, one keeping its sender enabled, one with it disabled.
#include <memory>
#include <utility>
#include <vector>
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/StateMachine.h"

namespace anivora
{
namespace test
{
    struct FakeClipPlayable final : statemachine::AnimationGraphNode
    {
        statemachine::ClipPlayableFields fields;
        const animation::ClipSource* clip = nullptr;
        statemachine::ClipPlayableFields* GetClipFields() override { return &fields; }
        void SetClip(const animation::ClipSource* source) override { clip = source; }
        bool HasAnimationClip() const override { return clip != nullptr && clip->GetRuntimeAsset() != nullptr; }
        float GetAverageDuration() const override
        {
            const animation::ClipMuscleConstant* muscle = clip != nullptr ? clip->GetRuntimeAsset() : nullptr;
            return muscle != nullptr ? muscle->m_StopTime - muscle->m_StartTime : 0.0F;
        }
    };

    struct FakePosePlayable final : statemachine::AnimationGraphNode
    {
        bool capture = false;
        bool ikOnFeet = false;
        void SetCaptureRequest(bool value) override { capture = value; }
        void SetIKOnFeet(bool value) override { ikOnFeet = value; }
    };

    struct FakeMixer final : statemachine::AnimationGraphNode
    {
        std::vector<std::pair<float, statemachine::AnimationGraphNode*> > ports;
        int GetInputCount() const override { return int(ports.size()); }
        statemachine::AnimationGraphNode* GetInput(int port) const override
        {
            return port >= 0 && port < int(ports.size()) ? ports[size_t(port)].second : nullptr;
        }
        float GetInputWeight(int port) const override { return port >= 0 && port < int(ports.size()) ? ports[size_t(port)].first : 0.0F; }
        void SetInputWeight(int port, float weight) override
        {
            if (port >= 0 && port < int(ports.size()) && weight >= 0.0F)
                ports[size_t(port)].first = weight;
        }
        void SwapInputs(int a, int b) override
        {
            if (a >= 0 && b >= 0 && a < int(ports.size()) && b < int(ports.size()))
                std::swap(ports[size_t(a)].second, ports[size_t(b)].second);
        }
    };

    // The graph of one state machine with motionSets sets and clipInputs
    // clip playables per state mixer.
    struct FakeStateMachineGraph
    {
        std::vector<std::unique_ptr<FakeMixer> > machineMixers;
        std::vector<std::unique_ptr<FakeMixer> > stateMixers;
        std::vector<std::unique_ptr<FakeClipPlayable> > clips;
        std::vector<std::unique_ptr<FakePosePlayable> > poses;
        std::vector<statemachine::AnimationGraphNode*> mixerPointers;

        FakeStateMachineGraph(uint32_t motionSets, uint32_t clipInputs)
        {
            for (uint32_t m = 0; m < motionSets; m++)
            {
                machineMixers.emplace_back(new FakeMixer);
                FakeMixer& machine = *machineMixers.back();
                for (int s = 0; s < 2; s++)
                {
                    stateMixers.emplace_back(new FakeMixer);
                    FakeMixer& state = *stateMixers.back();
                    for (uint32_t c = 0; c < clipInputs; c++)
                    {
                        clips.emplace_back(new FakeClipPlayable);
                        state.ports.push_back({0.0F, clips.back().get()});
                    }
                    poses.emplace_back(new FakePosePlayable);
                    state.ports.push_back({0.0F, poses.back().get()});
                    machine.ports.push_back({s == 0 ? 1.0F : 0.0F, &state});
                }
                poses.emplace_back(new FakePosePlayable);
                machine.ports.push_back({0.0F, poses.back().get()});
                mixerPointers.push_back(&machine);
            }
        }
        void Attach(statemachine::StateMachineOutput& output)
        {
            for (uint32_t m = 0; m < output.m_MotionSetCount && m < mixerPointers.size(); m++)
                output.m_StateMachineMixers[m] = mixerPointers[m];
        }
        FakeMixer& Machine(uint32_t set) { return *machineMixers[set]; }
        // The mixer at a port of the set's state-machine mixer (null for the pose playable).
        FakeMixer* At(uint32_t set, int port) { return dynamic_cast<FakeMixer*>(Machine(set).GetInput(port)); }
        FakeClipPlayable* Clip(uint32_t set, int port, int input) { return dynamic_cast<FakeClipPlayable*>(At(set, port)->GetInput(input)); }
    };

    // A behaviour player without behaviours whose sender stays enabled.
    struct QuietBehaviourPlayer final : statemachine::StateMachineBehaviourPlayer
    {
        bool IsSenderEnabled() const override { return true; }
        bool HasStateMachineBehaviour() const override { return false; }
        void FireStateMachineBehaviour(uint32_t, int32_t, uint32_t) override {}
        uint32_t GetSenderGeneration() const override { return 0; }
    };

    // A behaviour player whose sender is disabled (a script disabled the animator).
    struct DisabledBehaviourPlayer final : statemachine::StateMachineBehaviourPlayer
    {
        bool IsSenderEnabled() const override { return false; }
        bool HasStateMachineBehaviour() const override { return false; }
        void FireStateMachineBehaviour(uint32_t, int32_t, uint32_t) override {}
        uint32_t GetSenderGeneration() const override { return 0; }
    };
}
}
