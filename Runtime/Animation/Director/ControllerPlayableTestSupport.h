#pragma once
// Controllers for the controller playable's tests and benchmarks, made with
// the core's constructors: two states A and B playing two clips whose one
// curve drives the animator value "Value", an exit-time or a trigger
// transition from A to B, and optionally a second layer (additive with its
// own state machine, or synchronised with the first). Parameters: float
// "Speed" (1), bool "Flag", trigger "Go", int "Count" (4) and float "Value".
#include <functional>
#include <initializer_list>
#include <string>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"

namespace controller_test
{
    enum Layers { kOneLayer, kTwoLayersAdditive, kTwoLayersSynced };
    // kEveryKind: conditions on every parameter kind, with and without exit
    // times, both ways between A and B and from any state (see below).
    // kExitTimes: transitions at exit times below, at and above 1, gated by
    // Count and Flag, into the state itself too, both states' speeds read
    // from "Speed" (see below).
    enum TransitionKind { kExitTime, kTrigger, kEveryKind, kExitTimes };

    // duration seconds sampled at 60 Hz; the one curve is f(t), bound to the animator value attribute.
    inline void MakeCurveClip(AnimationClip& clip, const char* name, const std::function<float(float)>& f, float duration,
                              const char* attribute = "Value")
    {
        clip.SetName(name);
        anivora::test::MuscleClip m =
            anivora::test::MakeMuscleClip(clip.GetClipAllocator(), {0}, [f](int32_t, float t) { return f(t); }, duration, 60.0F);
        clip.SetRuntimeAsset(m.constant, 4096);
        KorviEngine::Animation::GenericBinding binding;
        binding.path = anivora::crc32("");
        binding.attribute = anivora::crc32(attribute);
        binding.classID = 95;
        clip.GetBindingConstant().genericBindings.push_back(binding);
    }

    // speedName renames the float parameter "Speed".
    inline void BuildTwoStateController(AnimatorController& controller, AnimationClip& a, AnimationClip& b, Layers layers, TransitionKind kind,
                                        float transitionDuration, const char* speedName = "Speed")
    {
        using namespace anivora;
        using namespace anivora::animation;
        using namespace anivora::statemachine;
        controller.SetName("Two");
        AnimationClipVector clips(kMemDynamicArray);
        clips.push_back(PPtr<AnimationClip>(&a));
        clips.push_back(PPtr<AnimationClip>(&b));
        controller.SetAnimationClips(clips);
        memory::ChainedAllocator& al = controller.GetControllerAllocator();
        TOSVector tos;
        const char* const names[] = {speedName, "Flag", "Go", "Count", "Value"};
        const uint32_t types[] = {kValueTypeFloat, kValueTypeBool, kValueTypeTrigger, kValueTypeInt, kValueTypeFloat};
        ValueArrayConstant* values = CreateValueArrayConstant(types, 5, al);
        for (int i = 0; i < 5; i++)
            values->m_ValueArray[i].m_ID = ProccessString(tos, names[i]);
        ValueArray* defaults = CreateValueArray(values, al);
        defaults->m_FloatValues[values->m_ValueArray[0].m_Index] = 1.0F;
        defaults->m_IntValues[values->m_ValueArray[3].m_Index] = 4;

        const uint32_t motionSets = layers == kTwoLayersSynced ? 2 : 1;
        auto makeMachine = [&](const char* layerName) {
            ConditionConstant* go = CreateConditionConstant(kConditionIsSet, ProccessString(tos, "Go"), 0.0F, al);
            TransitionConstant* toB = kind == kExitTime
                                          ? CreateTransitionConstant(nullptr, 0, 1, transitionDuration, 0.0F, 1.0F, true, true, 0, true, false,
                                                                     ProccessString(tos, "A -> B"), 11, 12, al)
                                          : CreateTransitionConstant(&go, 1, 1, transitionDuration, 0.0F, 1.0F, false, true, 0, true, false,
                                                                     ProccessString(tos, "A -> B"), 11, 12, al);
            // kEveryKind: A -> B on Flag set and Speed above 1.5 (interruptible
            // by the source, then the destination), at exit time 0.6 with
            // Count equal to 7, or on Go with Count unequal to 4; B -> A at
            // exit time 0.8 with Flag clear, on Count above 8, or on Speed
            // below 0.5; from any state to A at exit time 0.5 with Count below 0. (Value is the
            // clips' curve: it changes every frame.)
            auto condition = [&](uint32_t mode, const char* parameter, float threshold) {
                return CreateConditionConstant(mode, ProccessString(tos, parameter), threshold, al);
            };
            auto transition = [&](std::initializer_list<ConditionConstant*> conditions, uint32_t destination, float exitTime, bool hasExitTime,
                                  int32_t interruption, const char* name) {
                ConditionConstant* list[4] = {};
                uint32_t count = 0;
                for (ConditionConstant* c : conditions)
                    list[count++] = c;
                return CreateTransitionConstant(list, count, destination, transitionDuration, 0.0F, exitTime, hasExitTime, false, interruption,
                                                false, false, ProccessString(tos, name), 11, 12, al);
            };
            TransitionConstant* fromA[5] = {toB, nullptr, nullptr, nullptr, nullptr};
            TransitionConstant* fromB[3] = {nullptr, nullptr, nullptr};
            TransitionConstant* fromAny[2] = {nullptr, nullptr};
            const bool every = kind == kEveryKind;
            const bool exits = kind == kExitTimes;
            uint32_t counts[2] = {1, 0};
            uint32_t anyCount = every ? 1 : 0;
            if (every)
            {
                fromA[0] = transition({condition(kConditionIsSet, "Flag", 0.0F), condition(kConditionAbove, speedName, 1.5F)}, 1, 0.0F, false, 3,
                                      "A -> B on Flag");
                fromA[1] = transition({condition(kConditionEqual, "Count", 7.0F)}, 1, 0.6F, true, 0, "A -> B at exit");
                fromA[2] = transition({condition(kConditionIsSet, "Go", 0.0F), condition(kConditionUnequal, "Count", 4.0F)}, 1, 0.0F, false, 1,
                                      "A -> B on Go");
                fromB[0] = transition({condition(kConditionIsClear, "Flag", 0.0F)}, 0, 0.8F, true, 2, "B -> A at exit");
                fromB[1] = transition({condition(kConditionAbove, "Count", 8.0F)}, 0, 0.0F, false, 0, "B -> A on Count");
                fromB[2] = transition({condition(kConditionBelow, speedName, 0.5F)}, 0, 0.0F, false, 0, "B -> A on Speed");
                fromAny[0] = transition({condition(kConditionBelow, "Count", 0.0F)}, 0, 0.5F, true, 0, "Any -> A");
                counts[0] = counts[1] = 3;
            }
            // kExitTimes: A (looping, speed 1) -> B at exit time 0.75 with
            // Count 1, at 1.0 with Count 2, at 1.5 with Count 3; A -> A at 0.5
            // with Flag set (it may go to itself) and at 0.25 (it may not);
            // B (not looping, speed -1.25) -> A at 2.25, and at 0.375 with Flag
            // clear and Count 6; from any state to B at 0.625 with Count 5
            // and to A at 3.0 with Count 7 (neither may go to itself).
            if (exits)
            {
                auto atExit = [&](std::initializer_list<ConditionConstant*> conditions, uint32_t destination, float exitTime, bool toSelf,
                                  const char* name) {
                    TransitionConstant* t = transition(conditions, destination, exitTime, true, 0, name);
                    t->m_CanTransitionToSelf = toSelf;
                    return t;
                };
                fromA[0] = atExit({condition(kConditionEqual, "Count", 1.0F)}, 1, 0.75F, false, "A -> B at 0.75");
                fromA[1] = atExit({condition(kConditionEqual, "Count", 2.0F)}, 1, 1.0F, false, "A -> B at 1");
                fromA[2] = atExit({condition(kConditionEqual, "Count", 3.0F)}, 1, 1.5F, false, "A -> B at 1.5");
                fromA[3] = atExit({condition(kConditionIsSet, "Flag", 0.0F)}, 0, 0.5F, true, "A -> A at 0.5");
                fromA[4] = atExit({}, 0, 0.25F, false, "A -> A at 0.25");
                fromB[0] = atExit({}, 0, 2.25F, false, "B -> A at 2.25");
                fromB[1] = atExit({condition(kConditionIsClear, "Flag", 0.0F), condition(kConditionEqual, "Count", 6.0F)}, 0, 0.375F, false,
                                  "B -> A at 0.375");
                fromAny[0] = atExit({condition(kConditionEqual, "Count", 5.0F)}, 1, 0.625F, false, "Any -> B at 0.625");
                fromAny[1] = atExit({condition(kConditionEqual, "Count", 7.0F)}, 0, 3.0F, false, "Any -> A at 3");
                counts[0] = 5;
                counts[1] = 2;
                anyCount = 2;
            }
            StateConstant* states[2];
            for (uint32_t s = 0; s < 2; s++)
            {
                BlendTreeConstant* trees[2] = {CreateBlendTreeConstant(s, al), CreateBlendTreeConstant(s, al)};
                const std::string name = s == 0 ? "A" : "B";
                const std::string path = std::string(layerName) + "." + name;
                states[s] = CreateStateConstant(s == 0 ? fromA : counts[1] > 0 ? fromB : nullptr, counts[s], 1.0F, true, true, trees, motionSets,
                                                ProccessString(tos, name.c_str()), ProccessString(tos, path.c_str()),
                                                ProccessString(tos, path.c_str()), 0, true, false, al);
                if (exits)
                {
                    states[s]->m_Loop = s == 0;
                    states[s]->m_Speed = s == 0 ? 1.0F : -1.25F;
                    states[s]->m_SpeedParamID = ProccessString(tos, speedName);
                }
            }
            return CreateStateMachineConstant(states, 2, 0, anyCount > 0 ? fromAny : nullptr, anyCount, nullptr, 0, motionSets, al);
        };
        StateMachineConstant* machines[2] = {makeMachine("Base"), nullptr};
        LayerConstant* layerArray[2] = {CreateLayerConstant(0, 0, al), nullptr};
        layerArray[0]->m_Binding = ProccessString(tos, "Base");
        layerArray[0]->m_DefaultWeight = 1.0F;
        uint32_t layerCount = 1;
        uint32_t machineCount = 1;
        if (layers == kTwoLayersAdditive)
        {
            machines[1] = makeMachine("Upper");
            layerArray[1] = CreateLayerConstant(1, 0, al);
            layerArray[1]->m_LayerBlendingMode = kLayerBlendingModeAdditive;
            machineCount = 2;
        }
        else if (layers == kTwoLayersSynced)
            layerArray[1] = CreateLayerConstant(0, 1, al);
        if (layerArray[1] != nullptr)
        {
            layerArray[1]->m_Binding = ProccessString(tos, "Upper");
            layerArray[1]->m_DefaultWeight = 0.5F;
            layerCount = 2;
        }
        ControllerConstant* constant = CreateControllerConstant(layerCount, layerArray, machineCount, machines, values, defaults, 0, al);
        controller.SetTOS(tos);
        controller.SetControllerAsset(constant, 0);
        controller.AwakeFromLoad(kDidLoadFromDisk);
    }

    // What an owner hands the tree for an animation set's values.
    inline AnimationPlayableEvaluationConstant ConstantForSet(const anivora::animation::AnimationSet& set, const anivora::ValueArray* defaults)
    {
        AnimationPlayableEvaluationConstant constant;
        constant.m_ValueLayout = set.m_ValueLayout;
        constant.m_DefaultValues = defaults;
        constant.m_ClipBindings = set.m_ClipEntries;
        constant.m_ClipBindingCount = set.m_ClipCount;
        constant.m_IntegerTableStride = 4;
        return constant;
    }

    // One evaluation of the tree into state, framed as an owner frames it.
    inline void EvaluateTree(AnimationPlayable& root, const AnimationPlayableEvaluationConstant& constant, anivora::animation::AnimationNodeState* state)
    {
        root.AnimationPlayableAllocateRecursive(constant);
        AnimationPlayableEvaluationInput input;
        AnimationPlayableEvaluationOutput output;
        output.m_NodeState = state;
        AnimationPlayableEvaluateBegin(constant, input, output);
        root.ProcessAnimation(constant, input, output);
        AnimationPlayableEvaluateEnd(constant, input, output);
    }
}
