#pragma once
// Test and benchmark pieces for blend trees and controllers: clips that
// expose a muscle clip of a given length (as the clip objects do), an
// animation set over them, and a parameter layout with named floats. All
// made on the allocator given and given back by the destructor.
#include <vector>
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/AnimationSet.h"

namespace anivora
{
namespace test
{
    struct FakeClip final : animation::ClipSource
    {
        animation::ClipMuscleConstant* muscle = nullptr;
        const animation::ClipMuscleConstant* GetRuntimeAsset() const override { return muscle; }
    };

    // count clips of the given lengths (seconds, starting at 0).
    struct FakeClipSet
    {
        memory::Allocator& allocator;
        std::vector<animation::Clip*> clips;
        std::vector<FakeClip> sources;
        animation::AnimationSet* set = nullptr;
        FakeClipSet(memory::Allocator& a, const std::vector<float>& lengths) : allocator(a), sources(lengths.size())
        {
            set = animation::CreateAnimationSet(uint32_t(lengths.size()), 1, 0, allocator);
            for (size_t i = 0; i < lengths.size(); i++)
            {
                clips.push_back(animation::CreateClipSimple(0, allocator));
                sources[i].muscle = animation::CreateClipMuscleConstant(clips.back(), allocator);
                sources[i].muscle->m_StartTime = 0.0F;
                sources[i].muscle->m_StopTime = lengths[i];
                set->m_ClipEntries[i].m_Clip = &sources[i];
            }
        }
        ~FakeClipSet()
        {
            animation::DestroyAnimationSet(set, allocator);
            for (size_t i = 0; i < clips.size(); i++)
            {
                animation::DestroyClipMuscleConstant(sources[i].muscle, allocator);
                animation::DestroyClip(clips[i], allocator);
            }
        }
    };

    // Float parameters (then the other kinds given) named by CRC-32 of their names.
    struct ParameterLayout
    {
        memory::Allocator& allocator;
        ValueArrayConstant* layout = nullptr;
        ValueArray* values = nullptr;
        ParameterLayout(memory::Allocator& a, const std::vector<const char*>& names, const std::vector<uint32_t>& types = {}) : allocator(a)
        {
            std::vector<uint32_t> kinds = types;
            kinds.resize(names.size(), kValueTypeFloat);
            layout = CreateValueArrayConstant(kinds.data(), uint32_t(kinds.size()), allocator);
            for (size_t i = 0; i < names.size(); i++)
                layout->m_ValueArray[i].m_ID = crc32(names[i]);
            values = CreateValueArray(layout, allocator);
        }
        ~ParameterLayout()
        {
            DestroyValueArray(values, allocator);
            DestroyValueArrayConstant(layout, allocator);
        }
        int32_t Index(const char* name) const { return FindValueIndex(layout, crc32(name)); }
        void SetFloat(const char* name, float value) { values->m_FloatValues[layout->m_ValueArray[Index(name)].m_Index] = value; }
        void SetInt(const char* name, int32_t value) { values->m_IntValues[layout->m_ValueArray[Index(name)].m_Index] = value; }
        void SetBool(const char* name, bool value) { values->m_BoolValues[layout->m_ValueArray[Index(name)].m_Index] = value; }
        bool GetBool(const char* name) const { return values->m_BoolValues[layout->m_ValueArray[Index(name)].m_Index]; }
    };
}
}
