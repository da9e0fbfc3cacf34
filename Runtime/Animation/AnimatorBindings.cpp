/*
 * Turns script calls on an animator into calls on the native Animator, and its answers back into
 * managed values. Most entry points receive a resolved Animator and forward directly; those taking
 * a raw managed object resolve it through Unwrap, which records an exception when there is none.
 * Parameter names travel as hashes, so the string and ID forms of an operation meet at the same
 * integer id. Native strings, structs and objects are copied or wrapped before the call returns,
 * because the lists and strings behind them are temporaries. The functions here keep no state of
 * their own between calls.
 */
#include "Runtime/Animation/AnimatorBindings.h"
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Animation/AnimatorControllerParameter.h"
#include "Runtime/Animation/AnimatorParameterBindings.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace AnimatorBindings
{
    // The hash is unsigned but script ids are signed, so a hash with its top bit set becomes a
    // negative id: 0xFFFFFFFF turns into -1. A negative id is therefore valid and must not be read
    // as an error.
    int HashOf(ICallString name)
    {
        // A null name gives 0, the same answer ScriptingStringToCRC32 has for a null buffer, and
        // its characters are not touched.
        if (name.IsNull())
            return 0;
        int length = 0;
        const uint16_t* chars = name.GetRawCharBuffer(length);
        return int(Animator::ScriptingStringToCRC32(chars, size_t(length)));
    }

    // A script can hash a name once and reuse the id: SetFloatIDDamp with it addresses the same
    // parameter as SetFloatStringDamp with the name.
    int StringToHash(ICallString name, ScriptingExceptionRecord&) { return HashOf(name); }

    // Elements are stored by value, so the native AnimatorClipInfo must keep the same size and
    // layout as the managed struct. An empty list gives an array of length 0; null comes back only
    // when the class table or the class is absent.
    ScriptingArrayPtr ClipInfoArray(const dynamic_array<AnimatorClipInfo>& clips)
    {
        const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
        if (classes == nullptr || classes->animatorClipInfo == nullptr)
            return nullptr;
        ScriptingArrayPtr array = scripting_array_new(classes->animatorClipInfo, int(sizeof(AnimatorClipInfo)), clips.size());
        // The element size given here must equal the one the array was created with, since it is
        // the stride used to find each slot.
        for (size_t i = 0; i < clips.size(); i++)
            *static_cast<AnimatorClipInfo*>(scripting_array_element_ptr(array, int(i), int(sizeof(AnimatorClipInfo)))) = clips[i];
        return array;
    }

    // The elements are references to objects, so the element size is that of a pointer, unlike the
    // inline structs of ClipInfoArray.
    ScriptingArrayPtr ParameterArray(const std::vector<AnimatorControllerParameter>& parameters)
    {
        const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
        if (classes == nullptr || classes->animatorControllerParameter == nullptr)
            return nullptr;
        // The array first, then each new object stored into it as it is
        // made (through the collector's barrier), so every object is
        // reachable by the collector from the moment it exists.
        ScriptingArrayPtr array = scripting_array_new(classes->animatorControllerParameter, int(sizeof(void*)), parameters.size());
        for (size_t i = 0; i < parameters.size(); i++)
            SetScriptingArrayObjectElement(array, int(i), AnimatorControllerParameterToMono(parameters[i]));
        return array;
    }

    ScriptingStringPtr GetLayerName(Animator& self, int layerIndex, ScriptingExceptionRecord&)
    {
        // The temporary returned by the animator lives until the end of the full expression, so
        // its characters stay valid while the managed string is made. Splitting this into a stored
        // c_str() pointer would leave it dangling.
        return scripting_string_new(self.GetLayerName(layerIndex).c_str());
    }

    int GetLayerIndex(Animator& self, ICallString layerName, ScriptingExceptionRecord&)
    {
        return self.GetLayerIndex(layerName.ToCoreString().c_str());
    }

    AnimatorStateInfo StateInfo(Animator& self, int layerIndex, int which)
    {
        AnimatorStateInfo info;
        // When the query answers false, anything it left in info is replaced by a
        // default-constructed value, so a script gets a neutral struct and no exception.
        if (!self.GetAnimatorStateInfo(layerIndex, which, info))
            info = AnimatorStateInfo();
        return info;
    }

    AnimatorTransitionInfo TransitionInfo(Animator& self, int layerIndex)
    {
        AnimatorTransitionInfo info;
        // As in StateInfo, a failed query yields the default value, not a partly filled one.
        if (!self.GetAnimatorTransitionInfo(layerIndex, info))
            info = AnimatorTransitionInfo();
        return info;
    }

    ScriptingArrayPtr GetCurrentAnimatorClipInfo(Animator& self, int layerIndex, ScriptingExceptionRecord&)
    {
        dynamic_array<AnimatorClipInfo> clips(kMemTempAlloc);
        // The flag selects the current state's clips; GetNextAnimatorClipInfo passes false. The
        // result is not checked: whatever the list holds afterwards, possibly nothing, becomes the
        // array.
        self.GetAnimatorClipInfo(layerIndex, true, clips);
        return ClipInfoArray(clips);
    }

    ScriptingArrayPtr GetNextAnimatorClipInfo(Animator& self, int layerIndex, ScriptingExceptionRecord&)
    {
        dynamic_array<AnimatorClipInfo> clips(kMemTempAlloc);
        self.GetAnimatorClipInfo(layerIndex, false, clips);
        return ClipInfoArray(clips);
    }

    ScriptingArrayPtr GetParameters(Animator& self, ScriptingExceptionRecord&) { return ParameterArray(self.GetParameters()); }
    // Builds the complete parameter list just to count it, so the count agrees with the list
    // GetParameters converts, but each call costs as much as building that list.
    int GetParameterCount(Animator& self) { return int(self.GetParameters().size()); }

    ScriptingStringPtr ResolveHash(Animator& self, int hash, ScriptingExceptionRecord&)
    {
        return scripting_string_new(self.ResolveHash(hash).c_str());
    }

    using Calls = ParameterCalls<Animator>;

    // In this group the String and ID forms call the same helper name; the type of the second
    // argument, a name or an integer, picks the overload.
    void SetFloatString(Animator& self, ICallString name, float value, ScriptingExceptionRecord&) { Calls::SetFloat(self, name, value); }
    void SetFloatID(Animator& self, int id, float value, ScriptingExceptionRecord&) { Calls::SetFloat(self, id, value); }
    float GetFloatString(Animator& self, ICallString name, ScriptingExceptionRecord&) { return Calls::GetFloat(self, name); }
    float GetFloatID(Animator& self, int id, ScriptingExceptionRecord&) { return Calls::GetFloat(self, id); }
    void SetBoolString(Animator& self, ICallString name, bool value, ScriptingExceptionRecord&) { Calls::SetBool(self, name, value); }
    void SetBoolID(Animator& self, int id, bool value, ScriptingExceptionRecord&) { Calls::SetBool(self, id, value); }
    bool GetBoolString(Animator& self, ICallString name, ScriptingExceptionRecord&) { return Calls::GetBool(self, name); }
    bool GetBoolID(Animator& self, int id, ScriptingExceptionRecord&) { return Calls::GetBool(self, id); }
    void SetIntegerString(Animator& self, ICallString name, int value, ScriptingExceptionRecord&) { Calls::SetInteger(self, name, value); }
    void SetIntegerID(Animator& self, int id, int value, ScriptingExceptionRecord&) { Calls::SetInteger(self, id, value); }
    int GetIntegerString(Animator& self, ICallString name, ScriptingExceptionRecord&) { return Calls::GetInteger(self, name); }
    int GetIntegerID(Animator& self, int id, ScriptingExceptionRecord&) { return Calls::GetInteger(self, id); }
    void SetTriggerString(Animator& self, ICallString name, ScriptingExceptionRecord&) { Calls::SetTrigger(self, name); }
    void SetTriggerID(Animator& self, int id, ScriptingExceptionRecord&) { Calls::SetTrigger(self, id); }
    void ResetTriggerString(Animator& self, ICallString name, ScriptingExceptionRecord&) { Calls::ResetTrigger(self, name); }
    void ResetTriggerID(Animator& self, int id, ScriptingExceptionRecord&) { Calls::ResetTrigger(self, id); }
    bool IsParameterControlledByCurveString(Animator& self, ICallString name, ScriptingExceptionRecord&) { return Calls::ControlledByCurve(self, name); }
    bool IsParameterControlledByCurveID(Animator& self, int id, ScriptingExceptionRecord&) { return Calls::ControlledByCurve(self, id); }

    // The damped setters call the animator themselves and hand its result bits to Report. A null
    // name hashes to 0 and is tried as id 0.
    void SetFloatStringDamp(Animator& self, ICallString name, float value, float dampTime, float deltaTime, ScriptingExceptionRecord&)
    {
        // Report gets the original name, not the hash, because the name cannot be recovered from
        // the number alone.
        Calls::Report(self, self.SetFloatDamp(HashOf(name), value, dampTime, deltaTime), name);
    }
    void SetFloatIDDamp(Animator& self, int id, float value, float dampTime, float deltaTime, ScriptingExceptionRecord&)
    {
        Calls::Report(self, self.SetFloatDamp(id, value, dampTime, deltaTime), id);
    }

    ScriptingObjectPtr ClipInstanceToScriptingObject(int instanceID, ScriptingExceptionRecord&)
    {
        // An ID from a script may name any object: only a clip crosses as one.
        Object* object = PPtr<Object>(instanceID);
        // The null test must come first, since an ID may resolve to nothing. Both failures answer
        // null without recording an exception.
        if (object == nullptr || !object->IsDerivedFrom(AnimationClip::GetClassIDStatic()))
            return nullptr;
        return Scripting::ScriptingWrapperFor(object);
    }

    namespace
    {
        // Recording the exception does not leave the function: control returns to the caller with
        // null, and the caller must stop there.
        Animator* Unwrap(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
        {
            Animator* animator = ScriptingObjectOfType<Animator>(self).GetPtr();
            if (animator == nullptr)
                exception.NullObject();
            return animator;
        }

        // Lets getters pass on an absent object as a managed null instead of asking for a wrapper
        // of nothing.
        ScriptingObjectPtr WrapperOf(Object* object) { return object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr; }

        // Each null result has already recorded its exception, whether the type object was null or
        // had no class behind it, so callers simply return.
        ScriptingClassPtr ClassOfType(ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
        {
            if (type == nullptr)
            {
                exception.Null("(null)");
                return nullptr;
            }
            ScriptingClassPtr klass = scripting_class_from_systemtypeinstance(type);
            if (klass == nullptr)
                exception.Null("(null)");
            return klass;
        }
    }

    // The overall weight scales body, head and eyes but not the clamp. With weight 0.5, body 0.4,
    // head 1, eyes 0.6 and clamp 0.5, the animator receives 0.2, 0.5, 0.3 and an unscaled 0.5. The
    // object is resolved anew before each setter; if that fails midway, the weights already set
    // stay and the rest are skipped.
    void SetLookAtWeightInternal(ScriptingObjectPtr self, float weight, float bodyWeight, float headWeight, float eyesWeight, float clampWeight,
                                 ScriptingExceptionRecord& exception)
    {
        if (Animator* animator = Unwrap(self, exception))
            animator->SetLookAtBodyWeight(weight * bodyWeight);
        else
            return;
        if (Animator* animator = Unwrap(self, exception))
            animator->SetLookAtHeadWeight(weight * headWeight);
        else
            return;
        if (Animator* animator = Unwrap(self, exception))
            animator->SetLookAtEyesWeight(weight * eyesWeight);
        else
            return;
        if (Animator* animator = Unwrap(self, exception))
            animator->SetLookAtClampWeight(clampWeight);
    }

    // The type is checked before the animator, so when both are bad the exception is the one for
    // the type. Finding no behaviour gives null without an exception.
    ScriptingObjectPtr GetBehaviour(ScriptingObjectPtr self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        ScriptingClassPtr klass = ClassOfType(type, exception);
        if (klass == nullptr)
            return nullptr;
        Animator* animator = Unwrap(self, exception);
        return animator != nullptr ? WrapperOf(animator->GetBehaviour(klass)) : nullptr;
    }

    ScriptingArrayPtr GetBehaviours(ScriptingObjectPtr self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        ScriptingClassPtr klass = ClassOfType(type, exception);
        if (klass == nullptr)
            return nullptr;
        Animator* animator = Unwrap(self, exception);
        if (animator == nullptr)
            return nullptr;
        // The list is held by value, so the array length and the loop below work from the same
        // fixed set while wrappers are being made.
        const StateMachineBehaviourVector behaviours = animator->GetBehaviours(klass);
        // The managed array first, each wrapper stored into it as it is
        // made: no list of managed pointers the collector cannot see.
        ScriptingArrayPtr array = scripting_array_new(klass, int(sizeof(void*)), behaviours.size());
        for (size_t i = 0; i < behaviours.size(); i++)
        {
            ScriptingObjectPtr wrapper = WrapperOf(static_cast<Object*>(behaviours[i]));
            // One missing wrapper fails the whole call: with three behaviours and none for the
            // second, the script gets the exception and null, not an array with a gap.
            if (wrapper == nullptr)
            {
                exception.Null("(null)");
                return nullptr;
            }
            SetScriptingArrayObjectElement(array, int(i), wrapper);
        }
        return array;
    }

    bool IsBoneTransform(Animator& self, ScriptingObjectOfType<Transform> transform, ScriptingExceptionRecord&)
    {
        return self.IsBoneTransform(transform.GetPtr());
    }

    // The root comes as a reference and so is always present; the bone, controller and avatar
    // getters below may have nothing to return, which WrapperOf turns into null.
    ScriptingObjectPtr GetAvatarRoot(Animator& self, ScriptingExceptionRecord&) { return WrapperOf(&self.GetAvatarRoot()); }
    ScriptingObjectPtr GetBoneTransform(Animator& self, int humanBoneId, ScriptingExceptionRecord&)
    {
        return WrapperOf(self.GetBoneTransform(humanBoneId));
    }
    ScriptingObjectPtr GetRuntimeAnimatorController(Animator& self, ScriptingExceptionRecord&)
    {
        return WrapperOf(self.GetRuntimeAnimatorController());
    }
    void SetRuntimeAnimatorController(Animator& self, ScriptingObjectOfType<RuntimeAnimatorController> value, ScriptingExceptionRecord&)
    {
        self.SetRuntimeAnimatorController(value.GetPtr());
    }
    ScriptingObjectPtr GetAvatar(Animator& self, ScriptingExceptionRecord&) { return WrapperOf(self.GetAvatar()); }
    void SetAvatar(Animator& self, ScriptingObjectOfType<Avatar> value, ScriptingExceptionRecord&) { self.SetAvatar(value.GetPtr()); }
    ScriptingStringPtr GetStats(Animator& self, ScriptingExceptionRecord&) { return scripting_string_new(self.GetStats().c_str()); }

}
