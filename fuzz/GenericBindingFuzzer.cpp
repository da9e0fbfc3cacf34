// Clips' binding lists and object-reference tables as clips hand them to
// the animation module, bound against a fixture hierarchy (transforms, a
// light with its custom binding, plain game objects), merged into one set
// with CreateAnimationSetBindings, attached to the hierarchy and written
// once. Every class ID, custom type, attribute, path, curve count and
// constant comes from the input: nothing may index past a table, bind a
// field without a fixed offset, or write outside its target.
//
// Input: byte 0 the clip count (1-4) and the constant-sampling flag (bit
// 7); per clip a 6-byte header (binding count u16, sampled curves u16,
// constants u8, table entries u8), then 16-byte bindings (path u32,
// attribute u32, script instance ID i32, class ID u16, custom type u8,
// reference flag u8), the constants (f32) and the table (i32). The rest
// feeds the written values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/AnimatorGenericBindings.h"
#include "Runtime/Animation/AnivoraAnimation.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Camera/LightAnimationBinding.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace KorviEngine::Animation;

    class Reader
    {
    public:
        Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
        template<class T>
        bool Get(T& value)
        {
            if (m_Size - m_At < sizeof(T))
                return false;
            std::memcpy(&value, m_Data + m_At, sizeof(T));
            m_At += sizeof(T);
            return true;
        }
        float NextFloat()
        {
            float f = 0.0F;
            if (!Get(f))
                m_At = 0;  // the values wrap round the input
            return f;
        }

    private:
        const uint8_t* m_Data;
        size_t m_Size;
        size_t m_At = 0;
    };

    class InputClip final : public AnimationBindingClip
    {
    public:
        explicit InputClip(anivora::memory::Allocator& allocator) : m_Allocator(allocator) {}
        ~InputClip()
        {
            anivora::animation::DestroyClipMuscleConstant(m_Muscle, m_Allocator);
            anivora::animation::DestroyClip(m_Clip, m_Allocator);
        }
        bool Read(Reader& in)
        {
            uint16_t bindings = 0, sampled = 0;
            uint8_t constants = 0, table = 0;
            if (!in.Get(bindings) || !in.Get(sampled) || !in.Get(constants) || !in.Get(table) || bindings > 512)
                return false;
            for (uint16_t i = 0; i < bindings; i++)
            {
                GenericBinding b;
                int32_t script = 0;
                if (!in.Get(b.path) || !in.Get(b.attribute) || !in.Get(script) || !in.Get(b.classID) || !in.Get(b.customType) || !in.Get(b.isPPtrCurve))
                    return false;
                b.script = PPtr<Object>(script);
                m_Bindings.push_back(b);
            }
            m_Clip = anivora::animation::CreateClipSimple(0, m_Allocator);
            if (m_Clip == nullptr || !anivora::animation::CreateConstantClip(m_Clip->m_ConstantClip, constants, m_Allocator))
                return false;
            m_Clip->m_DenseClip.m_CurveCount = sampled;
            m_Clip->m_ConstantClip.curveCount = constants;
            for (uint8_t i = 0; i < constants; i++)
                if (!in.Get(m_Clip->m_ConstantClip.data[i]))
                    return false;
            for (uint8_t i = 0; i < table; i++)
            {
                int32_t entry = 0;
                if (!in.Get(entry))
                    return false;
                m_Table.push_back(entry);
            }
            m_Muscle = anivora::animation::CreateClipMuscleConstant(m_Clip, m_Allocator);
            return m_Muscle != nullptr;
        }
        const anivora::animation::ClipMuscleConstant* GetRuntimeAsset() const override { return m_Muscle; }
        const GenericBinding* GetGenericBindings(uint32_t& count) const override
        {
            count = uint32_t(m_Bindings.size());
            return m_Bindings.data();
        }
        const int32_t* GetPPtrCurveMapping(uint32_t& count) const override
        {
            count = uint32_t(m_Table.size());
            return m_Table.empty() ? nullptr : m_Table.data();
        }

    private:
        anivora::memory::Allocator& m_Allocator;
        std::vector<GenericBinding> m_Bindings;
        std::vector<int32_t> m_Table;
        anivora::animation::Clip* m_Clip = nullptr;
        anivora::animation::ClipMuscleConstant* m_Muscle = nullptr;
    };

    // Root, "A" with a light, "A/B", "C": made once, as a scene lives on.
    Transform& Fixture()
    {
        static Transform* s_Root = [] {
            static AnivoraAnimation s_Animation;
            IAnimation* previous = GetIAnimation();
            SetIAnimation(&s_Animation);
            CleanupLightAnimationBindingInterface();
            InitializeLightAnimationBindingInterface();
            SetIAnimation(previous);
            GameObject& root = CreateGameObject("Root", "Transform", nullptr);
            GameObject& a = CreateGameObject("A", "Transform", "Light", nullptr);
            GameObject& b = CreateGameObject("B", "Transform", nullptr);
            GameObject& c = CreateGameObject("C", "Transform", nullptr);
            a.GetComponentTransform().SetParent(&root.GetComponentTransform());
            b.GetComponentTransform().SetParent(&a.GetComponentTransform());
            c.GetComponentTransform().SetParent(&root.GetComponentTransform());
            return &root.GetComponentTransform();
        }();
        return *s_Root;
    }

    void Write(const AnimatorGenericBindingConstant& constant, Reader& in, Transform& root, anivora::memory::Allocator& allocator)
    {
        anivora::ValueArray* values = anivora::CreateValueArray(constant.controllerBindingConstant->m_ValueLayout, allocator);
        if (values == nullptr)
            return;
        for (uint32_t i = 0; i < values->m_FloatCount; i++)
            values->m_FloatValues[i] = in.NextFloat();
        for (uint32_t i = 0; i < values->m_IntCount; i++)
            values->m_IntValues[i] = SaturatingFloatToInt<int32_t>(in.NextFloat());
        for (uint32_t i = 0; i < values->m_PositionCount; i++)
            for (int lane = 0; lane < 3; lane++)
                values->m_PositionValues[i].v[lane] = in.NextFloat();
        SetGenericTransformPropertyValues(constant, *values, nullptr);
        SetGenericFloatPropertyValues(constant, *values);
        SetGenericPPtrPropertyValues(constant, *values);
        SetGenericRootTransformPropertyValues(constant, *values, root, false);
        SetTransformPropertyApplyMainThread(root, &constant, nullptr);
        anivora::DestroyValueArray(values, allocator);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    FuzzQuietLog();
    Transform& root = Fixture();
    Reader in(data, size);
    uint8_t head = 0;
    if (!in.Get(head))
        return 0;
    const bool allow = (head & 0x80) != 0;
    const int clipCount = 1 + (head & 3);
    anivora::memory::AnivoraAllocator allocator(kMemTempAlloc);
    std::vector<InputClip*> clips;
    bool read = true;
    for (int i = 0; i < clipCount && read; i++)
    {
        clips.push_back(new InputClip(allocator));
        read = clips.back()->Read(in);
    }
    if (read)
    {
        // Every binding on its own first, on the transform its path names.
        for (InputClip* clip : clips)
        {
            uint32_t count = 0;
            const GenericBinding* bindings = clip->GetGenericBindings(count);
            for (uint32_t i = 0; i < count; i++)
            {
                Transform* const targets[] = {&root, &root.GetChild(0), &root.GetChild(0).GetChild(0), &root.GetChild(1)};
                Transform* target = targets[i % 4];
                BoundCurve bound;
                const int32_t result = IsPPtrAnimation(bindings[i]) ? BindPPtrGeneric(bindings[i], *target, bound) : BindGeneric(bindings[i], *target, bound);
                if (result != kBindResultNone && bound.bindType != kBindTypeUnbound && bound.bindType != kBindTypeObjectReference)
                    SetBoundCurveFloatValue(bound, GetBoundCurveFloatValue(bound));
            }
        }
        std::vector<const AnimationBindingClip*> list(clips.begin(), clips.end());
        AnimationSetBindings* set = CreateAnimationSetBindings(list.data(), uint32_t(list.size()), allocator);
        if (set != nullptr)
        {
            AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root, nullptr, nullptr, allow, allocator);
            if (constant != nullptr)
            {
                Write(*constant, in, root, allocator);
                DestroyAnimatorGenericBindings(constant, allocator);
            }
            DestroyAnimationSetBindings(set, allocator);
        }
    }
    for (InputClip* clip : clips)
        delete clip;
    return 0;
}
