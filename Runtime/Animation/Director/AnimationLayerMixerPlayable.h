#pragma once
// Stacks layers, each an override or additive one with an optional value
// mask and human mask. With keepNodeStates each layer evaluates into its
// own stored node state, which carries its last result across frames: a
// layer of weight 0 is skipped and keeps it. One layer is evaluated
// straight into the output at full strength, whatever its port weight.
#include "Runtime/Animation/Director/AnimationPlayable.h"

class AnimationLayerMixerPlayable : public AnimationPlayable
{
public:
    struct LayerParameters
    {
        bool additiveRootMotion = false;
        bool additive = false;
        const anivora::ValueArrayMask* valueMask = nullptr;      // null: no restriction
        const anivora::bitset<66>* humanMask = nullptr;          // null: the input's mask
    };
    struct Memory
    {
        dynamic_array<anivora::animation::AnimationNodeState*> nodeStates{kMemDynamicArray};
        // Nothing when the count is unchanged; otherwise count new states.
        void CreateNodeStateArray(uint32_t count, const anivora::ValueArrayConstant& layout, bool motion, bool human,
                                  bool layersAffectMassCenter, anivora::memory::Allocator& allocator);
        void DestroyNodeStates(anivora::memory::Allocator& allocator);
    };

    AnimationLayerMixerPlayable() {}
    ~AnimationLayerMixerPlayable() override;
    ScriptingClassPtr GetType() const override;
    bool DerivesFrom(ScriptingClassPtr klass) const override;
    bool SetInputConnection(Playable* source, int port) override;
    void DeallocateResources() override;
    void AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant) override;
    void ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                          AnimationPlayableEvaluationOutput& output) override;
    void PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>& events) override;

    // Null for an index past the inputs.
    LayerParameters* GetParameters(int index);
    const LayerParameters* GetParameters(int index) const;
    void SetKeepNodeStates(bool keep)
    {
        NoteAllocationInputsChanged();
        m_KeepNodeStates = keep;
    }
    bool GetKeepNodeStates() const { return m_KeepNodeStates; }
    const Memory& GetMemory() const { return m_Memory; }

private:
    // Each port's compatible descendant, held for mixers of up to kHeldLayers
    // ports while the connection epoch stays (every connection change and
    // every playable's destruction moves it); null for a mixer of more.
    enum { kHeldLayers = 8 };
    AnimationPlayable* const* HeldLayers() const
    {
        if (m_LayersHeld && m_LayersEpoch == Playable::GetConnectionEpoch() && HoldsInputNodes())
            return m_Layers;
        return FindLayers();
    }
    AnimationPlayable* const* FindLayers() const;

    Memory m_Memory;
    dynamic_array<LayerParameters> m_Parameters{kMemDynamicArray};
    bool m_KeepNodeStates = true;
    mutable bool m_LayersHeld = false;
    mutable uint32_t m_LayersEpoch = 0;
    mutable AnimationPlayable* m_Layers[kHeldLayers] = {};
};
