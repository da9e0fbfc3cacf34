/*
 * Finds which managed behaviours belong to a state or sub-state machine and calls one of their
 * callbacks. FireStateBehaviour and FireStateMachineBehaviour build the leading arguments and a
 * state and layer key, then hand both to FireBehaviour, which walks the key's range in the
 * sender's index list. A shared table ties a message number to a method-cache slot and a callback
 * name. RegisterStateMachineBehaviourMessages attaches the parameter-count checks to those slots,
 * and the walk later takes its methods from the same slots.
 */
#include "Runtime/Animation/Director/StateMachineBehaviourPlayer.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"

using anivora::statemachine::kOnStateEnter;
using anivora::statemachine::kOnStateExit;
using anivora::statemachine::kOnStateUpdate;
using anivora::statemachine::kOnStateMove;
using anivora::statemachine::kOnStateIK;
using anivora::statemachine::kOnStateMachineEnter;
using anivora::statemachine::kOnStateMachineExit;

// The controller playable is a playable; the player only needs its handle.
Playable* AnimatorControllerPlayableAsPlayable(AnimatorControllerPlayable* playable);

namespace
{
    struct MessageSlot
    {
        uint32_t message;
        int slot;
        const char* name;
    };
    // Lookup, naming and registration read this one table, so a callback added here must also get
    // the right validator in RegisterStateMachineBehaviourMessages.
    const MessageSlot kMessageSlots[] = {
        {kOnStateEnter, kAnimatorStateEnter, "OnStateEnter"},
        {kOnStateExit, kAnimatorStateExit, "OnStateExit"},
        {kOnStateUpdate, kAnimatorStateUpdate, "OnStateUpdate"},
        {kOnStateMove, kAnimatorStateMove, "OnStateMove"},
        {kOnStateIK, kAnimatorStateIK, "OnStateIK"},
        {kOnStateMachineEnter, kAnimatorStateMachineEnter, "OnStateMachineEnter"},
        {kOnStateMachineExit, kAnimatorStateMachineExit, "OnStateMachineExit"},
    };

    // The match is on the whole value, not bit by bit: 1 finds OnStateEnter, while 3, two messages
    // combined, finds nothing and gives null.
    const MessageSlot* FindMessage(uint32_t message)
    {
        for (const MessageSlot& entry : kMessageSlots)
            if (entry.message == message)
                return &entry;
        return nullptr;
    }

    // The three parameters are animator, state info and layer; a fourth takes the playable handle.
    // Another count yields the null method, which FireBehaviour skips.
    ScriptingMethodMono ValidateStateCallback(ScriptingMethodMono method, ScriptingClassPtr, Object*)
    {
        const int count = scripting_method_get_argument_count(method);
        return count == 3 || count == 4 ? method : ScriptingMethodMono::Null;
    }

    // Sub-state machine callbacks carry no state info, so the base count is two (animator and
    // machine ID), with the playable handle as an optional third.
    ScriptingMethodMono ValidateStateMachineCallback(ScriptingMethodMono method, ScriptingClassPtr, Object*)
    {
        const int count = scripting_method_get_argument_count(method);
        return count == 2 || count == 3 ? method : ScriptingMethodMono::Null;
    }
}

const char* GetStateMachineBehaviourMessageName(uint32_t message)
{
    const MessageSlot* entry = FindMessage(message);
    return entry != nullptr ? entry->name : nullptr;
}

void RegisterStateMachineBehaviourMessages()
{
    for (const MessageSlot& entry : kMessageSlots)
    {
        const bool machine = entry.message == kOnStateMachineEnter || entry.message == kOnStateMachineExit;
        RegisterValidateMethodCallback(entry.slot, machine ? &ValidateStateMachineCallback : &ValidateStateCallback, entry.name);
    }
}

bool ::StateMachineBehaviourPlayer::IsSenderEnabled() const { return m_Sender != nullptr && m_Sender->IsInitialized(); }

auto ::StateMachineBehaviourPlayer::FindStateBehavioursRange(const StateKey& key) const -> StateRange
{
    StateRange range;
    const StateMachineBehaviourVectorDescription* description =
        m_Sender != nullptr ? m_Sender->GetStateMachineBehaviourVectorDescription() : nullptr;
    // A failed lookup returns a fresh empty range, so nothing Find may have written to the local
    // reaches the caller.
    if (description == nullptr || !description->Find(key, range))
        return StateRange();
    return range;
}

void ::StateMachineBehaviourPlayer::FireStateMachineBehaviour(uint32_t stateMachineID, int32_t layer, uint32_t message)
{
    ScriptingArguments arguments;
    arguments.AddObject(Scripting::ScriptingWrapperFor(m_Owner));
    arguments.AddInt(static_cast<int>(stateMachineID));
    StateKey key;
    key.m_StateID = stateMachineID;
    key.m_LayerIndex = layer;
    FireBehaviour(key, arguments, message, false);
}

bool ::StateMachineBehaviourPlayer::FireStateBehaviour(const AnimatorStateInfo& info, int32_t layer, uint32_t message)
{
    // The arguments receive the address of this local, which lives until FireBehaviour has
    // returned and so covers the whole walk.
    AnimatorStateInfo copy = info;
    ScriptingArguments arguments;
    arguments.AddObject(Scripting::ScriptingWrapperFor(m_Owner));
    arguments.AddStruct(&copy);
    arguments.AddInt(layer);
    StateKey key;
    key.m_StateID = static_cast<uint32_t>(info.m_FullPath);
    key.m_LayerIndex = layer;
    return FireBehaviour(key, arguments, message, true);
}

bool ::StateMachineBehaviourPlayer::FireBehaviour(const StateKey& key, ScriptingArguments& arguments, uint32_t message, bool stateInfoGiven)
{
    if (m_Sender == nullptr)
        return false;
    const StateRange range = FindStateBehavioursRange(key);
    // Taken before the first callback runs, as the reference value for spotting a rebuild later in
    // the loop.
    const uint32_t generation = m_Sender->GetStateMachineBehaviourGeneration();
    Playable* playable = AnimatorControllerPlayableAsPlayable(m_ControllerPlayable);
    // Without a controller playable, callbacks that ask for the handle receive a
    // default-constructed one.
    HPlayable handle = playable != nullptr ? playable->Handle() : HPlayable();
    bool ran = false;
    for (uint32_t position = range.m_StartIndex; position < range.m_StartIndex + range.m_Count; position++)
    {
        // A callback may have disabled the animator or rebuilt the list.
        if (!IsSenderEnabled() || m_Sender->GetStateMachineBehaviourGeneration() != generation)
            break;
        const StateMachineBehaviourVectorDescription* description = m_Sender->GetStateMachineBehaviourVectorDescription();
        if (description == nullptr || position >= description->m_StateMachineBehaviourIndices.size())
            break;
        const StateMachineBehaviourVector& behaviours = m_Sender->GetStateMachineBehaviours();
        const uint32_t index = description->m_StateMachineBehaviourIndices[position];
        if (index >= behaviours.size())
            continue;
        DozuZerorarod* behaviour = behaviours[index];
        if (behaviour == nullptr || behaviour->GetInstance() == nullptr || !behaviour->GetEnabled())
            continue;
        const MessageSlot* entry = FindMessage(message);
        if (entry == nullptr)
        {
            // The message is looked up after the behaviour checks, so the warning comes once per
            // callable behaviour, and a range without one logs nothing.
            KORVI_LOG_FORMATTED(kScriptingWarning, GetObjectInstanceID(m_Owner), "Unknow Message ID: %x", message);
            continue;
        }
        const ScriptingMethodMono method = behaviour->GetMethod(entry->slot);
        if (method.IsNull())
            continue;
        ScriptingInvocation invocation(behaviour->GetInstance(), method);
        // Starting from the caller's list each time keeps a handle appended for one behaviour out
        // of the next one's call.
        invocation.arguments = arguments;
        invocation.logInstanceID = behaviour->GetInstanceID();
        const int count = scripting_method_get_argument_count(method);
        // The handle goes in when the method has one parameter more than the base list: 4 against
        // 3 for states, 3 against 2 for sub-state machines. A three-parameter state callback
        // therefore gets none.
        if ((count == 4 && stateInfoGiven) || (count == 3 && !stateInfoGiven))
            invocation.arguments.AddStruct(&handle);
        ScriptingExceptionPtr exception = nullptr;
        invocation.Invoke(&exception, false);
        // An exception leaves the result as it was and the walk goes on to the next behaviour.
        if (exception == nullptr)
            ran = true;
    }
    return ran;
}
