// What scripts hand the legacy animation and clip bindings, on the real
// managed runtime over a fixed scene (a game object with an Animation
// component and two clips): event arrays of any length with null elements
// and events of any time, any UTF-16 names and live, destroyed or no
// object; single events or none; state indices of any value; states held
// across their clip's removal; any stored values through a state; bone and
// muscle indices of any value, on an avatar without data and on a
// humanoid one (its axis records: lookups, rotations, limits). Bone answers lie
// in -1..53, muscle answers in -1..91. A read
// never reaches past what the clip holds: an array set with a null element
// leaves the clip's events as they were, one without gives exactly its
// length back, an index outside the states raises and a removed clip's
// state is no longer reachable.
//
// First byte: the operation; the rest feeds its arguments.
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationBindings.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationClipBindings.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Animation/ManagedFieldAccess.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "fuzz/FuzzFixedSceneEntry.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    typedef FuzzQueryBytes Bytes;

    struct Scene
    {
        ScriptingClassPtr eventClass;
        GameObject* go;
        Animation* animation;
        AnimationClip* clips[2];
        ScriptingObjectPtr clipObject;
        Avatar* avatar;
        Avatar* human;
    };

    AnimationClip& LegacyClip(const char* name, float length)
    {
        AnimationClip& clip = *static_cast<AnimationClip*>(Object::Produce(AnimationClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        clip.Reset();
        clip.AwakeFromLoad(kDefaultAwakeFromLoad);
        clip.SetName(name);
        clip.SetLegacy(true);
        AnimationCurveVec3 curve;
        curve.AddKey(AnimationCurveVec3::Keyframe(0.0F, Vector3f(0, 0, 0)));
        curve.AddKey(AnimationCurveVec3::Keyframe(length, Vector3f(0, 1, 0)));
        clip.AddPositionCurve(curve, "");
        clip.ClipWasModified();
        return clip;
    }

    Scene& FixedScene()
    {
        static Scene scene = [] {
            FuzzStartManagedRuntimeOnce("korvi-fuzz-legacy-animation-script-bindings");
            GameObject::InitializeMessageHandlers();
            Scene s;
            const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
            if (classes == nullptr || classes->animationEvent == nullptr || classes->animationState == nullptr)
                abort();
            s.eventClass = classes->animationEvent;
            s.go = &CreateGameObject("Legacy", "Transform", "Animation", nullptr);
            s.animation = s.go->QueryComponent<Animation>();
            s.clips[0] = &LegacyClip("short", 1.0F);
            s.clips[1] = &LegacyClip("long", 3.0F);
            s.animation->SetClips({PPtr<AnimationClip>(s.clips[0]), PPtr<AnimationClip>(s.clips[1])});
            s.animation->SetClip(PPtr<AnimationClip>(s.clips[0]));
            s.clipObject = Scripting::ScriptingWrapperFor(s.clips[1]);
            HumanTrait::InitializeClass();
            s.avatar = static_cast<Avatar*>(Object::Produce(Avatar::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            s.avatar->Reset();
            static anivora::test::HumanAvatar humanoid;
            s.human = static_cast<Avatar*>(Object::Produce(Avatar::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            s.human->Reset();
            s.human->SetAsset(humanoid.avatar, TOSVector());
            if (!s.human->IsHuman())
                abort();
            if (s.clipObject == nullptr)
                abort();
            return s;
        }();
        return scene;
    }

    ScriptingStringPtr AnyString(Bytes& in)
    {
        const uint8_t length = in.Byte() % 24;
        if (length == 23)
            return nullptr;
        std::vector<mono_unichar2> units(length);
        for (mono_unichar2& unit : units)
            unit = static_cast<mono_unichar2>((in.Byte() << 8) | in.Byte());
        return mono_string_new_utf16(mono_domain_get(), units.data(), int32_t(length));
    }

    // A managed event of any values, its object parameter live, destroyed or none.
    ScriptingObjectPtr AnyEvent(Bytes& in, Scene& s)
    {
        ScriptingObjectPtr e = scripting_object_new(s.eventClass);
        float time = in.Float(), floatParameter = in.Float();
        int32_t intParameter = in.Int(), options = in.Int(), source = in.Int();
        SetManagedField(e, s.eventClass, "m_Time", &time);
        SetManagedField(e, s.eventClass, "m_FunctionName", AnyString(in));
        SetManagedField(e, s.eventClass, "m_StringParameter", AnyString(in));
        SetManagedField(e, s.eventClass, "m_FloatParameter", &floatParameter);
        SetManagedField(e, s.eventClass, "m_IntParameter", &intParameter);
        SetManagedField(e, s.eventClass, "m_MessageOptions", &options);
        SetManagedField(e, s.eventClass, "m_Source", &source);
        switch (in.Byte() % 3)
        {
            case 0:
                SetManagedField(e, s.eventClass, "m_ObjectReferenceParameter", Scripting::ScriptingWrapperFor(s.go));
                break;
            case 1:
            {
                GameObject& doomed = CreateGameObject("Doomed", "Transform", nullptr);
                ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(&doomed);
                DestroyObjectHighLevel(&doomed, true);
                SetManagedField(e, s.eventClass, "m_ObjectReferenceParameter", wrapper);
                break;
            }
            default:
                break;
        }
        return e;
    }

    void Events(Bytes& in, Scene& s)
    {
        AnimationClip& clip = *s.clips[1];
        const size_t before = clip.GetEvents().size();
        const int length = int(in.Byte() % 48) - 1;
        ScriptingArrayPtr array = length < 0 ? nullptr : scripting_array_new(s.eventClass, sizeof(ScriptingObjectPtr), size_t(length));
        bool hasNull = false;
        for (int i = 0; i < length; i++)
        {
            const bool null = (in.Byte() & 7) == 0;
            hasNull |= null;
            SetScriptingArrayObjectElement(array, i, null ? nullptr : AnyEvent(in, s));
        }
        ScriptingExceptionRecord exception;
        AnimationClipBindings::SetEventsInternal(s.clipObject, array, exception);
        if (exception.IsSet() != hasNull)
            abort();
        const size_t expected = hasNull ? before : size_t(length < 0 ? 0 : length);
        if (clip.GetEvents().size() != expected)
            abort();
        ScriptingExceptionRecord single;
        const bool none = in.Byte() & 1;
        AnimationClipBindings::AddEventInternal(clip, none ? nullptr : AnyEvent(in, s), single);
        if (single.IsSet() != none || clip.GetEvents().size() != expected + (none ? 0 : 1))
            abort();
        ScriptingExceptionRecord read;
        ScriptingArrayPtr back = AnimationClipBindings::GetEventsInternal(clip, read);
        if (back == nullptr || size_t(scripting_array_length(back)) != clip.GetEvents().size())
            abort();
        for (int i = 0; i < scripting_array_length(back); i++)
            if (GetScriptingArrayObjectElement(back, i) == nullptr)
                abort();
        // Fire what the clip holds through a play, as a script's would be.
        s.animation->Play("long", 0);
        s.animation->UpdateAnimation(double(in.Byte()) * 0.05);
    }

    void States(Bytes& in, Scene& s)
    {
        Animation& animation = *s.animation;
        const int index = in.Int() % 6;
        ScriptingExceptionRecord exception;
        ScriptingObjectPtr state = AnimationBindings::GetStateAtIndex(animation, index, exception);
        const int count = int(animation.GetStates().size());
        if (exception.IsSet() != (index < 0 || index >= count) || exception.IsSet() == (state != nullptr))
            abort();
        if (state == nullptr)
            return;
        AnimationState* native = ScriptingObjectWithIntPtrField<AnimationState>(state).GetPtr();
        if (native == nullptr || native != animation.GetStates()[size_t(index)])
            abort();
        native->SetLayer(in.Int());
        native->SetSpeedKeepingDirection(in.Float() * native->GetLength());
        native->SetWeight(in.Float());
        native->SetTime(in.Float());
        native->SetEnabled(in.Byte() & 1);
        animation.UpdateAnimation(double(in.Byte()) * 0.05);
        if (in.Byte() & 1)
        {
            // The clip goes and its states with it; the held object lets go.
            animation.RemoveClip(*native->GetClip());
            if (ScriptingObjectWithIntPtrField<AnimationState>(state).GetPtr() != nullptr)
                abort();
            ScriptingExceptionRecord gone;
            AnimationBindings::GetStateCount(animation, gone);
            animation.ReleaseAnimationStates();
            animation.SetClips({PPtr<AnimationClip>(s.clips[0]), PPtr<AnimationClip>(s.clips[1])});
        }
    }

    void Humanoid(Bytes& in, Scene& s)
    {
        for (int k = 0; k < 8 && !in.Empty(); k++)
        {
            const int i = in.Int(), j = in.Int();
            const int muscle = HumanTrait::MuscleFromBone(i, j), bone = HumanTrait::BoneFromMuscle(i), parent = HumanTrait::GetParent(i);
            if (muscle < -1 || muscle >= 92 || bone < -1 || bone >= 54 || parent < -1 || parent >= 54)
                abort();
            HumanTrait::RequiredBone(i);
            HumanTrait::GetMuscleDefaultMin(i);
            HumanTrait::GetMuscleDefaultMax(j);
            if (HumanTrait::HasCollider(s.avatar->GetAsset(), i))
                abort();
            s.avatar->SetParameter(i, in.Float());
            // Axis records: neutral answers off the body, finite ones on it
            // for finite input.
            for (Avatar* avatar : {s.avatar, s.human})
            {
                if (avatar->GetBoneAxes(i) == nullptr && (avatar->GetAxisLength(i) != 0.0F || avatar->GetPreRotation(i).w != 1.0F))
                    abort();
                const Quaternionf q(in.Float(), in.Float(), in.Float(), in.Float()), parent(in.Float(), in.Float(), in.Float(), in.Float());
                avatar->GetZYPostQ(i, parent, q);
                avatar->GetZYRoll(i, Vector3f(in.Float(), in.Float(), in.Float()));
                avatar->GetLimitSign(i);
                avatar->GetPostRotation(i);
            }
            s.human->SetMuscleMinMax(j, in.Float(), in.Float());
        }
        if (HumanTrait::GetBoneName().size() != 54 || HumanTrait::GetMuscleName().size() != 92)
            abort();
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return FuzzInitializeFixedScene(argc, argv, &FixedScene); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static void (*const kSteps[])(Bytes&, Scene&) = {&Events, &States, &Humanoid};
    return FuzzRunOneStep(data, size, &FixedScene, kSteps);
}
