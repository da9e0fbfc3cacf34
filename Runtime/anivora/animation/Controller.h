#pragma once
// A controller bundles the layers of an animator controller, the state
// machines they run and the parameters (a value layout with defaults); per
// instance it adds an input (speed and one jump request per layer), a
// memory (each state machine's memory, the layer weights, the parameter
// values; recorded and replayed through its stored and blob forms) and a
// workspace. Damped values serve parameters set with damping.
//
// Ownership: CreateControllerConstant links the layers and state machines
// it is given (their owner keeps them); the single-clip controller owns
// every record it is made of. Instance records own their arrays. Create*
// return null (nothing kept) when memory fails; Destroy* accept null.
// Stored constants and memories are used only after validation.
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/anivora/ValueArray.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace anivora
{
namespace animation
{
    // The humanoid parts a layer affects, stored as three words.
    struct LayerBodyMask : human::HumanPoseMask
    {
        static const char* GetTypeString() { return "HumanPoseMask"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(m_Words[0], "word0");
            transfer.Transfer(m_Words[1], "word1");
            transfer.Transfer(m_Words[2], "word2");
        }
    };

    enum LayerBlendingMode
    {
        kLayerBlendingModeOverride = 0,
        kLayerBlendingModeAdditive = 1
    };

    struct LayerConstant
    {
        DECLARE_SERIALIZE(LayerConstant)
        uint32_t m_StateMachineIndex = 0;
        uint32_t m_StateMachineMotionSetIndex = 0;  // 0 for the layer owning its state machine
        LayerBodyMask m_BodyMask;
        OffsetPtr<skeleton::SkeletonMask> m_SkeletonMask;  // null: no mask
        uint32_t m_Binding = 0;
        int32_t m_LayerBlendingMode = kLayerBlendingModeOverride;
        float m_DefaultWeight = 0.0F;
        bool m_IKPass = true;
        bool m_SyncedLayerAffectsTiming = false;
    };

    struct ControllerConstant
    {
        DECLARE_SERIALIZE(ControllerConstant)
        uint32_t m_LayerCount = 0;
        OffsetPtr<OffsetPtr<LayerConstant> > m_LayerArray;
        uint32_t m_StateMachineCount = 0;
        OffsetPtr<OffsetPtr<statemachine::StateMachineConstant> > m_StateMachineArray;
        OffsetPtr<ValueArrayConstant> m_Values;
        OffsetPtr<ValueArray> m_DefaultValues;
        // The stored form's old names of the layer fields.
        static void InitializeClass();
    };

    struct ControllerInput
    {
        float m_Speed = 1.0F;
        uint32_t m_Reserved0 = 0;  // not read by the core
        uint32_t m_Reserved1 = 0;
        uint32_t m_LayerCount = 0;
        statemachine::GotoStateRequest* m_GotoStateInfos = nullptr;  // one per layer
    };

    struct ControllerMemory
    {
        DECLARE_SERIALIZE(ControllerMemory)
        uint32_t m_StateMachineCount = 0;
        OffsetPtr<OffsetPtr<statemachine::StateMachineMemory> > m_StateMachineMemory;
        uint32_t m_LayerCount = 0;
        OffsetPtr<float> m_LayerWeights;
        OffsetPtr<ValueArray> m_Values;
        int32_t m_FirstEval = 0;  // 0 new, 1 first evaluation, 2 after it
        bool m_InPlayback = false;
    };

    struct ControllerWorkspace
    {
        uint32_t m_StateMachineCount = 0;
        statemachine::StateMachineWorkspace** m_StateMachineWorkspace = nullptr;
        statemachine::StateMachineOutput** m_StateMachineOutput = nullptr;
        uint32_t m_TriggerResetCount = 0;  // the layout's bool and trigger values
        bool* m_TriggerResetArray = nullptr;
        // Every trigger-reset flag is known to be false (a frame's end
        // clears what its machines raised): the next frame need not clear them.
        bool m_TriggerResetsClear = true;
        uint32_t m_MotionSetCount = 0;  // the largest of the state machines
        float* m_MotionSetTimingWeightArray = nullptr;
        // The parameters transition conditions read (as CollectTransitionParameters
        // gives them), their bits last seen, and the number naming those
        // values (moved on whenever one differs in any bit).
        uint32_t m_WatchedCount = 0;
        uint32_t* m_WatchedValues = nullptr;
        uint32_t* m_WatchedBits = nullptr;
        uint32_t m_ValuesVersion = 0;
    };

    // The 32-bit target's layouts.
    static_assert(sizeof(LayerConstant) == 40 && alignof(LayerConstant) == 4, "LayerConstant layout");
    static_assert(sizeof(ControllerConstant) == 24, "ControllerConstant layout");
    static_assert(sizeof(ControllerMemory) == 28 && alignof(ControllerMemory) == 4, "ControllerMemory layout");

    // The last argument is accepted and not stored.
    ControllerConstant* CreateControllerConstant(uint32_t layerCount, LayerConstant** layers, uint32_t stateMachineCount,
                                                 statemachine::StateMachineConstant** stateMachines, ValueArrayConstant* values,
                                                 ValueArray* defaultValues, uint32_t unused, memory::Allocator& allocator);
    void DestroyControllerConstant(ControllerConstant* controller, memory::Allocator& allocator);
    LayerConstant* CreateLayerConstant(uint32_t stateMachineIndex, uint32_t motionSetIndex, memory::Allocator& allocator);
    void DestroyLayerConstant(LayerConstant* layer, memory::Allocator& allocator);

    ControllerInput* CreateControllerInput(const ControllerConstant* controller, memory::Allocator& allocator);
    void DestroyControllerInput(ControllerInput* input, memory::Allocator& allocator);
    ControllerMemory* CreateControllerMemory(const ControllerConstant* controller, memory::Allocator& allocator);
    // Also a memory read from a stored form or copied from a blob's records.
    void DestroyControllerMemory(ControllerMemory* memory, memory::Allocator& allocator);
    ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant* controller, memory::Allocator& allocator);
    void DestroyControllerWorkspace(ControllerWorkspace* workspace, memory::Allocator& allocator);

    // One clip played without an authored controller: a one-leaf tree of
    // clip 0 in one looping state whose name, path and full-path ids are
    // clipNameID, one state machine, one full-body layer, and copies of the
    // parameters' layout and defaults (none without parameters). Owns all of it.
    ControllerConstant* CreateSingleClipControllerConstant(uint32_t clipNameID, const ControllerConstant* parameters, memory::Allocator& allocator);
    // The controller with every record it reaches, for controllers that
    // share none of them: read from a stored form, or built for one clip.
    void DestroyControllerConstantAndRecords(ControllerConstant* controller, memory::Allocator& allocator);

    // The controller playable's frame around its state machines, in order:
    // clear the trigger-reset flags; per state machine, the timing weight of
    // each motion set from the layers that play it (the owning layer 1, a
    // synchronised layer its weight when it affects timing, else 0), which
    // also gives the owning layer (its index and jump request serve the
    // machine; -1 when no layer owns it); after the machines, reset every
    // trigger a fired transition consumed; then each layer's mix weight
    // (layer 0 always 1, another its weight times the motion-set auto weight
    // of the machine it reads).
    void ClearTriggerResets(ControllerWorkspace& workspace);
    int32_t FillMotionSetTimingWeights(const ControllerConstant& controller, const ControllerMemory& memory, uint32_t stateMachineIndex,
                                       float* weights, uint32_t weightCount);
    void ApplyTriggerResets(const ControllerWorkspace& workspace, ValueArray& values);
    // The number naming the values of the parameters transition conditions
    // read as they are now: the one of the last call when they are the same
    // bit for bit, else a new one (never 0; 0 when the values do not hold
    // them all).
    uint32_t NoteControllerValues(ControllerWorkspace& workspace, const ValueArray* values);
    // Every machine's quiet state forgotten: the next frame of each scans.
    void ForgetQuietStates(ControllerWorkspace& workspace);
    float GetLayerMixWeight(const ControllerConstant& controller, const ControllerMemory& memory, uint32_t layerIndex);

    // Steps 1 to 3 of the frame: the trigger-reset flags cleared, each state
    // machine in order evaluated with its timing weights, owning layer and
    // jump request (its graph reset request cleared after it), then the
    // consumed triggers reset. False, at once, when the behaviour player
    // reports its sender disabled (the caller stops the frame).
    bool EvaluateControllerStateMachines(const ControllerConstant& controller, const ControllerInput& input, ControllerMemory& memory,
                                         ControllerWorkspace& workspace, float deltaTime, const AnimationSet* set,
                                         statemachine::StateMachineBehaviourPlayer* player, const statemachine::ClipOverrideList* overrides,
                                         memory::Allocator* allocator);

    // After a read or a build: every layer and state machine present, each
    // layer's state machine and motion set inside the controller, every
    // state machine sound, a sound parameter layout with defaults made for
    // it. False with one error naming owner otherwise.
    bool ValidateControllerConstant(const ControllerConstant& controller, const char* owner);
    // A memory read for the controller: one sound state machine memory per
    // machine, one weight per layer, values of the layout's counts.
    bool ValidateControllerMemory(const ControllerMemory& memory, const ControllerConstant& controller);

    template<class TransferFunction>
    void LayerConstant::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateMachineIndex, "m_StateMachineIndex");
        transfer.Transfer(m_StateMachineMotionSetIndex, "m_StateMachineMotionSetIndex");
        transfer.Transfer(m_BodyMask, "m_BodyMask");
        TransferOffsetPtrRecord(m_SkeletonMask, "m_SkeletonMask", transfer);
        transfer.Transfer(m_Binding, "m_Binding");
        transfer.Transfer(m_LayerBlendingMode, "(int&)m_LayerBlendingMode");
        transfer.Transfer(m_DefaultWeight, "m_DefaultWeight");
        transfer.Transfer(m_IKPass, "m_IKPass");
        transfer.Transfer(m_SyncedLayerAffectsTiming, "m_SyncedLayerAffectsTiming");
        transfer.Align();
    }

    template<class TransferFunction>
    void ControllerConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_LayerArray, m_LayerCount, "m_LayerArray", transfer);
        TransferOffsetPtr(m_StateMachineArray, m_StateMachineCount, "m_StateMachineArray", transfer);
        TransferOffsetPtrRecord(m_Values, "m_Values", transfer);
        TransferOffsetPtrRecord(m_DefaultValues, "m_DefaultValues", transfer);
    }

    template<class TransferFunction>
    void ControllerMemory::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_StateMachineMemory, m_StateMachineCount, "m_StateMachineMemory", transfer);
        TransferOffsetPtr(m_LayerWeights, m_LayerCount, "m_LayerWeights", transfer);
        TransferOffsetPtrRecord(m_Values, "m_Values", transfer);
        transfer.Transfer(m_FirstEval, "m_FirstEval");
        transfer.Transfer(m_InPlayback, "m_InPlayback");
        transfer.Align();
    }
}

namespace dynamics
{
    struct ScalDamp
    {
        float m_DampTime = 0.0F;
        float m_Value = 0.0F;
        // Towards target over |deltaTime|; a damping time of 0 or less jumps.
        void Evaluate(float target, float deltaTime);
    };

    struct VectorDamp
    {
        float m_DampTime = 0.0F;
        math::_float4 m_Value = math::float4(0.0F);
        void Evaluate(const math::_float4& target, float deltaTime);
    };
}
}

template<>
struct SerializeTraits<anivora::animation::LayerBodyMask> : SerializeTraits<anivora::animation::LayerBodyMask, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 12 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::LayerConstant> : SerializeTraits<anivora::animation::LayerConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 36 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::ControllerConstant> : SerializeTraits<anivora::animation::ControllerConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 36 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::ControllerMemory> : SerializeTraits<anivora::animation::ControllerMemory, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 40 };
    static bool MightContainPPtr() { return false; }
};
