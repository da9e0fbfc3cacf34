#pragma once
// A timed call into game scripts stored in a clip: when playback passes its
// time, the named method of every script component on the animated game
// object is called with at most one argument taken from the event.
//
// The three run-time pointers are set only while the event fires (by a
// legacy state, or by an animator with its state and clip info) and are
// never stored. FireEvent runs managed code: main thread only; handlers may
// change the clip's events, so callers fire from a copy of the event.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Serialize/SerializeTraits.h"

class AnimationState;
struct AnimatorStateInfo;
struct AnimatorClipInfo;
namespace Korvi { class Component; }

struct AnimationEvent
{
    DECLARE_SERIALIZE(AnimationEvent)
    AnimationEvent() {}
    float time = 0.0F;
    core::string functionName;
    core::string stringParameter;  // stored as "data"
    PPtr<Object> objectReferenceParameter;
    float floatParameter = 0.0F;
    int32_t intParameter = 0;
    int32_t messageOptions = 0;  // stored and carried, not consulted when firing

    AnimationState* stateSender = nullptr;
    AnimatorStateInfo* animatorStateInfo = nullptr;
    AnimatorClipInfo* animatorClipInfo = nullptr;
};

inline bool EventTimeLess(const AnimationEvent& a, const AnimationEvent& b) { return a.time < b.time; }

// Calls the event on the component's game object: false when that game
// object is inactive (nothing called), else true. See AnimationEvent.cpp
// for how the argument is chosen.
bool FireEvent(AnimationEvent& event, Korvi::Component& component, AnimationState* state, AnimatorStateInfo* stateInfo,
               AnimatorClipInfo* clipInfo);

// The managed AnimationEvent for an event (null without the script
// domain), and an event's fields from one (run-time pointers untouched).
ScriptingObjectPtr AnimationEventToMono(const AnimationEvent& event);
void AnimationEventFromMono(ScriptingObjectPtr mirror, AnimationEvent& event);

// The hook the firing goes through, so that the clip's and the legacy
// state's walks can be tested without managed code (null: FireEvent).
typedef bool FireEventFunction(AnimationEvent& event, Korvi::Component& component, AnimationState* state,
                               AnimatorStateInfo* stateInfo, AnimatorClipInfo* clipInfo);
void SetFireEventFunctionForTests(FireEventFunction* function);
bool CallFireEvent(AnimationEvent& event, Korvi::Component& component, AnimationState* state, AnimatorStateInfo* stateInfo,
                   AnimatorClipInfo* clipInfo);

template<class TransferFunction>
void AnimationEvent::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(time, "time");
    transfer.Transfer(functionName, "functionName");
    transfer.Align();
    transfer.Transfer(stringParameter, "data");
    transfer.Align();
    transfer.Transfer(objectReferenceParameter, "objectReferenceParameter");
    transfer.Transfer(floatParameter, "floatParameter");
    transfer.Transfer(intParameter, "intParameter");
    transfer.Transfer(messageOptions, "messageOptions");
}

template<>
struct SerializeTraits<AnimationEvent> : SerializeTraits<AnimationEvent, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 36 };
    static bool MightContainPPtr() { return true; }
};
