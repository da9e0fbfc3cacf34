/*
 * Provides the pieces from which a test can put together an animation binding case without asset
 * files. A binding made by TransformCurve or FieldCurve carries the CRC-32 of its path, so it
 * lines up with objects that Hierarchy builds under the same names. FakeClip then hands such
 * bindings out next to a clip whose curve counts it fills in itself. AnimatedComponent has its own
 * class ID and must go through RegisterOnce before its class is looked up. RecordingBinding keeps
 * its observations in mutable members, because the interface it implements is const throughout.
 */
#pragma once
// What the animation binding tests share: a component class whose fields
// cover every kind the binding cache looks at, a custom binding that
// records what it is asked, and game-object hierarchies made in code.
#include <string>
#include <vector>
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferMetaFlags.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/ClipMuscle.h"

namespace animation_test
{
    using namespace KorviEngine::Animation;

    // Below the class table's end (327) and used by no other class of this program.
    enum { kAnimatedComponentClassID = 307, kRecordingCustomType = 27 };

    // Transfer decides how the binding side sees a field: two fields of the same C++ type can
    // differ just by the meta flag given there. A field added here without a Transfer call, as
    // with awakes, stays out of the stored form.
    class AnimatedComponent : public Korvi::Component
    {
        REGISTER_DERIVED_CLASS(AnimatedComponent, Korvi::Component, kAnimatedComponentClassID, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        AnimatedComponent(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
        void AwakeFromLoad(AwakeFromLoadMode mode) override
        {
            // Noted before the base class runs, so the list has the modes in call order whatever
            // the base call does next.
            awakes.push_back(int(mode));
            Korvi::Component::AwakeFromLoad(mode);
        }

        float m_Float = 0.0F;
        bool m_Bool = false;
        uint8_t m_BoolByte = 0;  // marked as a boolean
        uint8_t m_Byte = 0;      // a plain byte: never animated
        float m_Locked = 0.0F;   // marked as not animatable
        Vector3f m_Vector = Vector3f(0.0F, 0.0F, 0.0F);
        PPtr<Object> m_Reference;
        std::vector<int> awakes;

        static void RegisterOnce();
    };

    template<class TransferFunction>
    void AnimatedComponent::Transfer(TransferFunction& transfer)
    {
        Korvi::Component::Transfer(transfer);
        transfer.Transfer(m_Float, "m_Float");
        transfer.Transfer(m_Bool, "m_Bool");
        // m_BoolByte and m_Byte are both uint8_t; this flag is the one thing that tells them
        // apart.
        transfer.Transfer(m_BoolByte, "m_BoolByte", kMetaIntegerAsBoolean);
        transfer.Transfer(m_Byte, "m_Byte");
        // The bool and the two bytes before this take three bytes, so one byte of padding brings
        // the stream back to a four-byte boundary for m_Locked.
        transfer.Align();
        transfer.Transfer(m_Locked, "m_Locked", kMetaNotAnimatable);
        transfer.Transfer(m_Vector, "m_Vector");
        transfer.Transfer(m_Reference, "m_Reference");
    }

    inline void AnimatedComponent::RegisterOnce()
    {
        // The class table itself serves as the guard, so several tests in one program can call
        // this in any order and the class is registered once.
        if (Object::ClassIDToRTTI(kAnimatedComponentClassID) != nullptr)
            return;
        RegisterClass();
        // Has to follow RegisterClass, so that the derived-from set-up runs with the new class in
        // the table.
        Object::IsDerivedFromImpl::Init();
    }

    // Two behaviours, siblings under the behaviour class, with a field of
    // one name at different offsets.
    enum { kFirstSiblingClassID = 308, kSecondSiblingClassID = 309 };
// The array's length moves m_Value in memory, yet Transfer sends just its first element, so both
// classes have the same stored layout and differ only in the field's offset. The empty manager
// overrides keep the behaviours out of the update lists.
#define KORVI_ANIMATION_TEST_SIBLING(Name, ID, Padding)                                        \
    class Name : public Behaviour                                                             \
    {                                                                                         \
        REGISTER_DERIVED_CLASS(Name, Behaviour, ID, false, false)                             \
        DECLARE_OBJECT_SERIALIZE()                                                            \
    public:                                                                                   \
        Name(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}    \
        void AddToManager() override {}                                                       \
        void RemoveFromManager() override {}                                                  \
        float m_Padding[Padding] = {};                                                        \
        float m_Value = 0.0F;                                                                 \
    };                                                                                        \
    template<class TransferFunction>                                                          \
    void Name::Transfer(TransferFunction& transfer)                                           \
    {                                                                                         \
        Behaviour::Transfer(transfer);                                                        \
        transfer.Transfer(m_Padding[0], "m_Padding");                                         \
        transfer.Transfer(m_Value, "m_Value");                                                \
    }
    // m_Value lies 4 bytes after the start of m_Padding here and 20 bytes after it in
    // SecondSibling. An offset found for one class and reused for the other would therefore miss
    // the field by 16 bytes.
    KORVI_ANIMATION_TEST_SIBLING(FirstSibling, kFirstSiblingClassID, 1)
    KORVI_ANIMATION_TEST_SIBLING(SecondSibling, kSecondSiblingClassID, 5)
#undef KORVI_ANIMATION_TEST_SIBLING

    // Accepts attributes that start with "rec."; binds every target, keeps
    // the values it is given and counts its calls.
    class RecordingBinding final : public IAnimationBinding
    {
    public:
        float GetFloatValue(const KorviEngine::Animation::BoundCurve&) const override { return value; }
        void SetFloatValue(const KorviEngine::Animation::BoundCurve&, float v) const override
        {
            value = v;
            sets++;
        }
        void SetPPtrValue(const KorviEngine::Animation::BoundCurve&, int id) const override { instanceID = id; }
        int GetPPtrValue(const KorviEngine::Animation::BoundCurve&) const override { return instanceID; }
        bool GenerateBinding(const std::string& attribute, bool, KorviEngine::Animation::GenericBinding& binding) const override
        {
            // Counted before the prefix test, so refused attributes count too: asking for "rec.a"
            // and then "other" leaves 2.
            generated++;
            // A string shorter than four characters compares unequal and is refused, so "rec"
            // needs no length check of its own.
            if (attribute.compare(0, 4, "rec.") != 0)
                return false;
            // A fixed number in place of a hash of the name, so "rec.a" and "rec.b" yield the same
            // attribute.
            binding.attribute = 7;
            return true;
        }
        int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding&, KorviEngine::Animation::BoundCurve& bound) const override
        {
            boundTarget = &target;
            // Another fixed marker, by which a test can recognise a curve that was bound here.
            bound.SetCustomIndex(5);
            return KorviEngine::Animation::kFloatTypeID;
        }

        mutable float value = 0.0F;
        mutable int sets = 0;
        mutable int instanceID = 0;
        mutable int generated = 0;
        // Holds the address of the last target bound and does not keep that object alive.
        mutable Object* boundTarget = nullptr;
    };

    // Game objects made by a test, destroyed with it (roots last).
    class Hierarchy
    {
    public:
        ~Hierarchy()
        {
            // Counts down without wrapping the unsigned index: with three entries i is 2, 1, 0 and
            // the test then ends the loop. The listed objects must still exist here, so a test
            // should not destroy a root itself.
            for (size_t i = m_Made.size(); i-- > 0;)
                DestroyObjectHighLevel(m_Made[i], true);
        }
        GameObject& Make(const char* name, GameObject* parent = nullptr, const char* component = nullptr)
        {
            GameObject& go = component != nullptr ? CreateGameObject(name, "Transform", component, nullptr) : CreateGameObject(name, "Transform", nullptr);
            if (parent != nullptr)
                go.GetComponentTransform().SetParent(&parent->GetComponentTransform(), Transform::kLocalPositionStays);
            else
                m_Made.push_back(&go);
            return go;
        }

    private:
        std::vector<GameObject*> m_Made;
    };
    // A clip as the merge sees it: bindings in curve order, the first
    // `sampled` curves sampled, the rest constants with the given values.
    class FakeClip : public AnimationBindingClip
    {
    public:
        // A curve's index is its place in bindings: with three bindings, sampled 2 and constants
        // {4}, curves 0 and 1 are sampled and curve 2 has the value 4. The caller must make
        // bindings as long as sampled plus the number of constants, since nothing here checks it.
        FakeClip(anivora::memory::Allocator& allocator, std::vector<GenericBinding> bindings, uint32_t sampled, std::vector<float> constants,
                 std::vector<int32_t> mapping = {})
            : m_Allocator(allocator), m_Bindings(std::move(bindings)), m_Mapping(std::move(mapping))
        {
            m_Clip = anivora::animation::CreateClipSimple(0, allocator);
            // Sets the count alone; this constructor fills in no sample values for these curves.
            m_Clip->m_DenseClip.m_CurveCount = sampled;
            anivora::animation::CreateConstantClip(m_Clip->m_ConstantClip, uint32_t(constants.size()), allocator);
            m_Clip->m_ConstantClip.curveCount = uint32_t(constants.size());
            for (size_t i = 0; i < constants.size(); i++)
                m_Clip->m_ConstantClip.data[i] = constants[i];
            // Built last because it takes the finished clip.
            m_Muscle = anivora::animation::CreateClipMuscleConstant(m_Clip, allocator);
        }
        ~FakeClip()
        {
            // Reverse of the order of creation: the muscle constant was made from m_Clip, so it
            // goes first. Both need the allocator, which must outlive this object.
            anivora::animation::DestroyClipMuscleConstant(m_Muscle, m_Allocator);
            anivora::animation::DestroyClip(m_Clip, m_Allocator);
        }
        const anivora::animation::ClipMuscleConstant* GetRuntimeAsset() const override { return m_Muscle; }
        const GenericBinding* GetGenericBindings(uint32_t& count) const override
        {
            count = uint32_t(m_Bindings.size());
            return m_Bindings.data();
        }
        const int32_t* GetPPtrCurveMapping(uint32_t& count) const override
        {
            count = uint32_t(m_Mapping.size());
            // An empty mapping is reported as a null pointer with count 0, not as whatever data()
            // gives for an empty vector.
            return m_Mapping.empty() ? nullptr : m_Mapping.data();
        }
        // Gives write access to the object that GetRuntimeAsset returns as const, so a test can
        // adjust it after construction.
        anivora::animation::ClipMuscleConstant& Muscle() { return *m_Muscle; }

    private:
        anivora::memory::Allocator& m_Allocator;
        std::vector<GenericBinding> m_Bindings;
        std::vector<int32_t> m_Mapping;
        anivora::animation::Clip* m_Clip = nullptr;
        anivora::animation::ClipMuscleConstant* m_Muscle = nullptr;
    };

    // The attribute is the bind type's number itself, unlike FieldCurve, where it is a hash of the
    // field's name.
    inline GenericBinding TransformCurve(const char* path, int bindType, int customType = 0)
    {
        GenericBinding b;
        b.path = anivora::crc32(path);
        b.attribute = uint32_t(bindType);
        b.classID = kTransformBindingClassID;
        b.customType = uint8_t(customType);
        return b;
    }
    inline GenericBinding FieldCurve(const char* path, int classID, const char* attribute, bool pptr = false)
    {
        GenericBinding b;
        b.path = anivora::crc32(path);
        b.attribute = anivora::crc32(attribute);
        // Narrowed to 16 bits, which the test class IDs 307 to 309 fit.
        b.classID = uint16_t(classID);
        b.isPPtrCurve = pptr ? 1 : 0;
        return b;
    }
}
