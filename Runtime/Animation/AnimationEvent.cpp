// Firing animation events: the clip's windows (forward, backward, over loop
// cycles), the call into the game object's scripts with the argument its
// parameter asks for, the managed mirror, and the clip's run-time event list.
#include "Runtime/Animation/AnimationEvent.h"
#include <algorithm>
#include <cmath>
#include <mono/metadata/class.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>
#include "Runtime/Animation/AnimationBindings.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/Director/AnimatorInfo.h"
#include "Runtime/Animation/ManagedFieldAccess.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // FireEvent skips components with any other class ID, and matching this one is what permits
    // the static casts to DozuZerorarod below.
    const int kScriptComponentClassID = 114;
    FireEventFunction* s_FireEventFunction = nullptr;

    // The two %s take the event's function name first and the script's class name second; the
    // snprintf in FireEvent must keep that order.
    const char kParameterError[] =
        "Failed to call AnimationEvent %s of class %s.\nThe function must have either 0 or 1 parameters and the parameter can only be: "
        "string, float, int, enum, Object and AnimationEvent.";

    // The class a referenced object answers to: its script's class for a
    // script component, else its engine class's.
    ScriptingClassPtr ClassOfObject(Object& object)
    {
        if (object.GetClassID() == kScriptComponentClassID)
            return static_cast<DozuZerorarod&>(object).GetClass();
        // Without a manager the result is null, which FireEvent treats as "no match", so the
        // reference is not passed on with an unknown type.
        ScriptingManager* manager = GetScriptingManagerPtr();
        return manager != nullptr ? manager->ClassIDToScriptingClass(object.GetClassID()) : nullptr;
    }
}

// --- The managed mirror ---

ScriptingObjectPtr AnimationEventToMono(const AnimationEvent& event)
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (classes == nullptr || classes->animationEvent == nullptr)
        return nullptr;
    ScriptingClassPtr klass = classes->animationEvent;
    ScriptingObjectPtr mirror = scripting_object_new(klass);
    if (mirror == nullptr)
        return nullptr;
    // Plain values are handed to SetManagedField by address, strings and object references as the
    // managed object itself. Mixing the two up would store a pointer where a value belongs.
    float time = event.time;
    SetManagedField(mirror, klass, "m_Time", &time);
    SetManagedField(mirror, klass, "m_FunctionName", scripting_string_new(event.functionName.c_str()));
    SetManagedField(mirror, klass, "m_StringParameter", scripting_string_new(event.stringParameter.c_str()));
    Object* target = event.objectReferenceParameter;
    SetManagedField(mirror, klass, "m_ObjectReferenceParameter", target != nullptr ? Scripting::ScriptingWrapperFor(target) : nullptr);
    float floatParameter = event.floatParameter;
    int32_t intParameter = event.intParameter;
    int32_t messageOptions = event.messageOptions;
    // 1 marks an event from a legacy state, 2 one from an animator clip, 0 one with neither. The
    // state wins if both are set, and animatorStateInfo alone still gives 0.
    int32_t source = event.stateSender != nullptr ? 1 : event.animatorClipInfo != nullptr ? 2 : 0;
    SetManagedField(mirror, klass, "m_FloatParameter", &floatParameter);
    SetManagedField(mirror, klass, "m_IntParameter", &intParameter);
    SetManagedField(mirror, klass, "m_MessageOptions", &messageOptions);
    SetManagedField(mirror, klass, "m_Source", &source);
    // The senders, present only while the event fires; a new object's
    // records are zero already.
    if (event.stateSender != nullptr)
        SetManagedField(mirror, klass, "m_AnimationState", AnimationBindings::AnimationStateToScripting(event.stateSender));
    // Both info records go in by address like the numbers above, whereas the state goes in as a
    // wrapper object.
    if (event.animatorStateInfo != nullptr)
        SetManagedField(mirror, klass, "m_AnimatorStateInfo", event.animatorStateInfo);
    if (event.animatorClipInfo != nullptr)
        SetManagedField(mirror, klass, "m_AnimatorClipInfo", event.animatorClipInfo);
    return mirror;
}

// Copies the stored fields back into event. With no mirror or no class table, event keeps all its
// old values; m_Source and the senders are not read back.
void AnimationEventFromMono(ScriptingObjectPtr mirror, AnimationEvent& event)
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (mirror == nullptr || classes == nullptr || classes->animationEvent == nullptr)
        return;
    ScriptingClassPtr klass = classes->animationEvent;
    GetManagedField(mirror, klass, "m_Time", event.time);
    MonoString* text = nullptr;
    // A null managed string becomes an empty one. The temporary behind c_str() lives until the end
    // of the full statement, so the assignment has copied the characters before it goes away.
    if (GetManagedField(mirror, klass, "m_FunctionName", text))
        event.functionName = text != nullptr ? scripting_cpp_string_for(text).c_str() : "";
    text = nullptr;
    if (GetManagedField(mirror, klass, "m_StringParameter", text))
        event.stringParameter = text != nullptr ? scripting_cpp_string_for(text).c_str() : "";
    MonoObject* object = nullptr;
    if (GetManagedField(mirror, klass, "m_ObjectReferenceParameter", object))
    {
        // A null managed reference clears the event's reference instead of leaving the previous
        // target in place.
        Object* native = object != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(object)) : nullptr;
        event.objectReferenceParameter = native;
    }
    GetManagedField(mirror, klass, "m_FloatParameter", event.floatParameter);
    GetManagedField(mirror, klass, "m_IntParameter", event.intParameter);
    GetManagedField(mirror, klass, "m_MessageOptions", event.messageOptions);
}

// --- Firing ---

bool FireEvent(AnimationEvent& event, Korvi::Component& component, AnimationState* state, AnimatorStateInfo* stateInfo,
               AnimatorClipInfo* clipInfo)
{
    // A missing game object gives false just like an inactive one. Past this check the result is
    // true, even when no script has the method, the parameter is refused or the handler throws.
    GameObject* go = component.GetGameObjectPtr();
    if (go == nullptr || !go->IsActive())
        return false;
    const CoreScriptingClasses* core = GetCoreScriptingClassesPtr();
    const AnimationScriptingClasses* animation = GetAnimationScriptingClassesPtr();
    // A handler may destroy or add components: the count is read each step.
    for (int i = 0; i < go->GetComponentCount(); i++)
    {
        if (go->GetComponentClassIDAtIndex(i) != kScriptComponentClassID)
            continue;
        DozuZerorarod& script = static_cast<DozuZerorarod&>(go->GetComponentAtIndex(i));
        // A script component without a managed instance has nothing to invoke the method on, so it
        // is passed over silently.
        ScriptingObjectPtr instance = script.GetInstance();
        if (instance == nullptr)
            continue;
        // The lookup is made separately for each script, so several scripts on one object can all
        // receive the event. A script lacking the method is skipped without an error.
        ScriptingMethodMono method = script.FindMethod(event.functionName.c_str());
        if (method.IsNull())
            continue;
        // The senders must be set before the argument is chosen, because AnimationEventToMono
        // reads them to fill the mirror and its m_Source.
        event.stateSender = state;
        event.animatorStateInfo = stateInfo;
        event.animatorClipInfo = clipInfo;

        const int count = scripting_method_get_argument_count(method);
        // The invocation takes the address of a value argument but the object pointer of a
        // reference argument. The float and int live outside the branches below so that their
        // addresses are still valid when the method is invoked.
        void* arguments[1] = {nullptr};
        float floatArgument = 0.0F;
        int32_t intArgument = 0;
        // A method without parameters is accepted and called with no argument array; two or more
        // parameters are refused without looking at their types.
        bool refused = count > 1;
        if (count == 1)
        {
            ScriptingTypePtr type = scripting_method_get_nth_argumenttype(method, 0);
            // The parameter's own class: an array of ints is not an int.
            ScriptingClassPtr parameter = mono_class_from_mono_type(static_cast<MonoType*>(type));
            // Classes are compared by identity and no numeric conversion is tried: a double or
            // long parameter matches no branch and ends up refused.
            if (parameter == mono_get_single_class())
            {
                floatArgument = event.floatParameter;
                arguments[0] = &floatArgument;
            }
            else if (parameter == mono_get_int32_class())
            {
                intArgument = event.intParameter;
                arguments[0] = &intArgument;
            }
            else if (parameter == mono_get_string_class())
                arguments[0] = scripting_string_new(event.stringParameter.c_str());
            else if (animation != nullptr && animation->animationEvent != nullptr && parameter == animation->animationEvent)
                arguments[0] = AnimationEventToMono(event);
            else
            {
                // Tells a deliberate null argument from no argument found, since arguments[0] is
                // null in both cases.
                bool chosen = false;
                if (core != nullptr && core->object != nullptr &&
                    (parameter == core->object || scripting_class_is_subclass_of(parameter, core->object)))
                {
                    Object* target = event.objectReferenceParameter;
                    if (target == nullptr)
                        chosen = true;  // null is a fine argument for any object parameter
                    else
                    {
                        // The target must be of the parameter's class or derived from it. An event
                        // referring to an AudioClip is therefore refused by a method taking a
                        // Texture, rather than handing managed code an object of the wrong type.
                        ScriptingClassPtr targetClass = ClassOfObject(*target);
                        if (targetClass != nullptr && (targetClass == parameter || scripting_class_is_subclass_of(targetClass, parameter)))
                        {
                            arguments[0] = Scripting::ScriptingWrapperFor(target);
                            chosen = true;
                        }
                    }
                }
                // An enum's class is not the int class, so it misses the int branch above and is
                // tested here. It receives the event's integer without a check that a member has
                // that value.
                if (!chosen && scripting_class_is_enum(parameter))
                {
                    intArgument = event.intParameter;
                    arguments[0] = &intArgument;
                    chosen = true;
                }
                refused = !chosen;
            }
        }
        if (refused)
        {
            // snprintf cuts an overlong message to fit the buffer and still terminates it. A
            // refusal concerns this script only; the loop goes on to the next component.
            char text[1024];
            snprintf(text, sizeof(text), kParameterError, event.functionName.c_str(), script.GetScriptClassName().c_str());
            DebugStringToFile(text, 0, __FILE__, __LINE__, kError, script.GetInstanceID());
        }
        else
        {
            // The old setting is saved and put back, not simply cleared, because a handler may
            // itself cause another event to fire: the inner call must not lift the outer call's
            // protection.
            const bool previous = GetDisableImmediateDestruction();
            SetDisableImmediateDestruction(true);
            ScriptingExceptionPtr exception = nullptr;
            ScriptingObjectPtr result = scripting_method_invoke(method, instance, count == 1 ? arguments : nullptr, &exception);
            SetDisableImmediateDestruction(previous);
            // The exception is caught in the local and logged here, so one failing handler does
            // not keep the remaining scripts from being called. A non-null result is offered to
            // the script as a possible coroutine.
            if (exception != nullptr)
                Scripting::LogException(exception, script.GetInstanceID());
            else if (result != nullptr)
                script.HandleCoroutineReturnValue(method, result);
        }
        // Reached after a refusal as well as after a call, and the continue statements above come
        // before the senders are set, so no path leaves them in the event.
        event.stateSender = nullptr;
        event.animatorStateInfo = nullptr;
        event.animatorClipInfo = nullptr;
    }
    return true;
}

// The hook is one static pointer shared by all callers, so a test that installs a function should
// pass null afterwards to bring FireEvent back.
void SetFireEventFunctionForTests(FireEventFunction* function) { s_FireEventFunction = function; }

bool CallFireEvent(AnimationEvent& event, Korvi::Component& component, AnimationState* state, AnimatorStateInfo* stateInfo,
                   AnimatorClipInfo* clipInfo)
{
    if (s_FireEventFunction != nullptr)
        return s_FireEventFunction(event, component, state, stateInfo, clipInfo);
    return FireEvent(event, component, state, stateInfo, clipInfo);
}

// --- The clip's events ---

void AnimationClip::FireAnimationEvents(float from, float to, Korvi::Component& component, AnimatorStateInfo* stateInfo,
                                        AnimatorClipInfo* clipInfo, bool reverse)
{
    if (from == to)
        return;
    const float duration = GetAverageDuration();
    const bool cycling = duration > 0.0F && std::isfinite(duration) && IsLooping();
    // How many cycles a window of this width can touch (at most the last
    // kMaxEventCyclesPerWindow of them); a clip without a duration (or a
    // broken one) plays its events once.
    const int64_t reach =
        cycling ? std::min(int64_t(SaturatingFloatToInt<int32_t>(std::ceil(std::fabs(to - from) / duration))) + 1, kMaxEventCyclesPerWindow) : 0;
    // A handler may change the events: each fires from a copy, and the
    // walk re-reads the list's size.
    if (!reverse && from < to)
    {
        // The cycles the window can reach: n = floor(to / D) + 1 for a
        // looping clip; only the last ceil(width / D) + 1 of them can hold
        // an event past from (the earlier ones end before it), so a late
        // window costs no more than an early one.
        int64_t cycles = 1;
        int64_t first = 0;
        if (cycling && to > duration)
        {
            cycles = std::max<int64_t>(1, int64_t(SaturatingFloatToInt<int32_t>(std::floor(to / duration))) + 1);
            first = std::max<int64_t>(0, cycles - reach);
        }
        for (int64_t i = first; i < cycles; i++)
            for (size_t e = 0; e < m_Events.size(); e++)
            {
                const float t = m_Events[e].time + float(i) * duration;
                if (t > to)
                    break;
                if (from < t)
                {
                    AnimationEvent copy = m_Events[e];
                    CallFireEvent(copy, component, nullptr, stateInfo, clipInfo);
                }
            }
    }
    else if (to < from)
    {
        // Cycle k holds the events at their time + k D. Played backwards
        // over a loop's start, to lies below 0 (in an earlier cycle than
        // from): the walk goes down from from's cycle to to's, each cycle's
        // events last to first.
        int64_t high = 0;
        int64_t low = 0;
        if (cycling)
        {
            high = SaturatingFloatToInt<int32_t>(std::floor(from / duration));
            low = std::max<int64_t>(SaturatingFloatToInt<int32_t>(std::floor(to / duration)), high - reach + 1);
        }
        for (int64_t k = high; k >= low; k--)
            for (size_t e = m_Events.size(); e-- > 0;)
            {
                if (e >= m_Events.size())
                    continue;
                const float t = m_Events[e].time + float(k) * duration;
                const bool inside = to <= t && t < from;
                if (inside)
                {
                    AnimationEvent copy = m_Events[e];
                    CallFireEvent(copy, component, nullptr, stateInfo, clipInfo);
                }
                if (t <= to)
                    break;
            }
    }
}

namespace
{
    // The legacy states playing a clip whose events changed find their
    // place in the new list from their time.
    void ResyncEventCursors(AnimationClip::AnimationStateList& states)
    {
        for (AnimationClip::AnimationStateList::iterator i = states.begin(); i != states.end(); ++i)
            (*i).GetData()->ResyncEventCursor();
    }
}

void AnimationClip::AddRuntimeEvent(const AnimationEvent& event)
{
    Events::iterator at = std::lower_bound(m_Events.begin(), m_Events.end(), event, EventTimeLess);
    m_Events.insert(at, event);
    ResyncEventCursors(m_AnimationStates);
    ClipWasModified(false);
}

void AnimationClip::SetRuntimeEvents(const Events& events)
{
    m_Events = events;
    std::sort(m_Events.begin(), m_Events.end(), EventTimeLess);
    ResyncEventCursors(m_AnimationStates);
    ClipWasModified(false);
}
