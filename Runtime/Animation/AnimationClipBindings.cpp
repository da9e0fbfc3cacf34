/*
 * Carries calls from the script side over to AnimationClip: script arguments are unwrapped into
 * native pointers, checked and handed on, and the functions keep no state between calls. A failed
 * null check on an argument records a script exception and returns before the clip is changed,
 * while a script type whose script cannot be found is only logged. Curve and event edits end in
 * the clip's own SetCurve, AddRuntimeEvent and SetRuntimeEvents. Events cross by conversion:
 * AnimationEventFromMono fills native events on the way in, and AnimationEventToMono makes script
 * objects on the way out.
 */
#include "Runtime/Animation/AnimationClipBindings.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimationUtility.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScriptManager.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"

namespace AnimationClipBindings
{
    void Internal_CreateAnimationClip(ScriptingObjectOfType<AnimationClip> self, ScriptingExceptionRecord&)
    {
        CreateObjectFromScript<AnimationClip>(self.GetScriptingObject(), kScriptCreatedResetThenAwake);
    }

    void SampleAnimation(ScriptingObjectPtr self, ScriptingObjectOfType<GameObject> go, float time, ScriptingExceptionRecord& exception)
    {
        GameObject* gameObject = go.GetPtr();
        // With no game object the clip is not unwrapped at all, so either missing object ends in
        // the same NullObject exception.
        AnimationClip* clip = gameObject != nullptr ? ScriptingObjectOfType<AnimationClip>(self).GetPtr() : nullptr;
        if (clip == nullptr)
        {
            exception.NullObject();
            return;
        }
        // This namespace's own SampleAnimation hides the global one from plain lookup; the types
        // of the arguments bring the native function in.
        SampleAnimation(*gameObject, *clip, time, clip->GetWrapMode());
    }

    void SetCurve(ScriptingObjectPtr self, ICallString relativePath, ScriptingObjectPtr type, ICallString propertyName,
                  ScriptingObjectWithIntPtrField<AnimationCurve> curve, ScriptingExceptionRecord& exception)
    {
        if (type == nullptr)
        {
            exception.Null("(null)");
            return;
        }
        ScriptingClassPtr klass = scripting_class_from_systemtypeinstance(type);
        const int classID = Scripting::GetClassIDFromScriptingClass(klass);
        // Stays null for built-in types, whose class ID is enough. Script types share one class
        // ID, so only the MonoScript tells their curves apart.
        MonoScript* script = nullptr;
        if (classID == DozuZerorarod::GetClassIDStatic())
        {
            MonoScriptManager* scripts = GetMonoScriptManagerPtr();
            script = scripts != nullptr ? scripts->FindRuntimeScript(klass) : nullptr;
            if (script == nullptr)
            {
                ErrorString("The script class couldn't be found");
                return;
            }
        }
        AnimationClip* clip = ScriptingObjectOfType<AnimationClip>(self).GetPtr();
        if (clip == nullptr)
        {
            exception.NullObject();
            return;
        }
        // A null curve pointer is passed on and means removal.
        clip->SetCurve(relativePath.ToCoreString(), classID, PPtr<MonoScript>(script), propertyName.ToCoreString(), curve.GetPtr(), true, true);
    }

    void AddEventInternal(AnimationClip& self, ScriptingObjectPtr evt, ScriptingExceptionRecord& exception)
    {
        if (evt == nullptr)
        {
            exception.Null("(null)");
            return;
        }
        AnimationEvent event;
        AnimationEventFromMono(evt, event);
        self.AddRuntimeEvent(event);
    }

    void SetEventsInternal(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
    {
        // Events are gathered in a local list first: with a null at index 1, element 0 has been
        // converted already, yet the clip has seen nothing.
        AnimationClip::Events events;
        const int count = scripting_array_length_safe(value);
        events.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            ScriptingObjectPtr element = GetScriptingArrayObjectElement(value, i);
            if (element == nullptr)
            {
                exception.Null("Element %d is null", i);
                return;
            }
            AnimationEventFromMono(element, events[static_cast<size_t>(i)]);
        }
        AnimationClip* clip = ScriptingObjectOfType<AnimationClip>(self).GetPtr();
        if (clip == nullptr)
        {
            exception.NullObject();
            return;
        }
        clip->SetRuntimeEvents(events);
    }

    ScriptingArrayPtr GetEventsInternal(AnimationClip& self, ScriptingExceptionRecord&)
    {
        const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
        // Without the AnimationEvent class no array can be made, so the result is null and not an
        // empty array.
        if (classes == nullptr || classes->animationEvent == nullptr)
            return nullptr;
        // Each object goes into the array as it is made (through the
        // barrier), so a collection during the next one keeps it.
        const AnimationClip::Events& events = self.GetEvents();
        ScriptingArrayPtr array = scripting_array_new(classes->animationEvent, sizeof(ScriptingObjectPtr), events.size());
        for (size_t i = 0; i < events.size() && i < static_cast<size_t>(scripting_array_length(array)); ++i)
            SetScriptingArrayObjectElement(array, static_cast<int>(i), AnimationEventToMono(events[i]));
        return array;
    }
}
