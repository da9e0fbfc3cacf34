#pragma once
// Calls the script callbacks of the state machine behaviours a controller
// attaches to its states and sub-state machines. The sender (the controller
// playable) owns the behaviour list and the ranges that say which
// behaviours belong to which state of which layer.
//
// A callback may disable the animator or give it another controller, which
// frees and rebuilds the behaviour list under the walk: every step re-reads
// the list, checks the sender is still initialized and stops when the
// sender's generation (bumped on every rebuild) moved. Main thread only.
#include <cstdint>
#include "Runtime/Animation/Director/AnimatorInfo.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/anivora/animation/StateMachine.h"

class AnimatorControllerPlayable;
class Object;

class IStateMachineBehaviourSender
{
public:
    virtual bool IsInitialized() const = 0;
    virtual bool HasStateMachineBehaviour() const = 0;
    virtual const StateMachineBehaviourVector& GetStateMachineBehaviours() const = 0;
    // Null without a controller.
    virtual const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const = 0;
    // Changes whenever the behaviour list is rebuilt or freed.
    virtual uint32_t GetStateMachineBehaviourGeneration() const = 0;

protected:
    ~IStateMachineBehaviourSender() {}
};

class StateMachineBehaviourPlayer : public anivora::statemachine::StateMachineBehaviourPlayer
{
public:
    explicit StateMachineBehaviourPlayer(IStateMachineBehaviourSender* sender) : m_Sender(sender) {}

    void SetOwner(Object* owner) { m_Owner = owner; }
    Object* GetOwner() const { return m_Owner; }
    void SetControllerPlayable(AnimatorControllerPlayable* playable) { m_ControllerPlayable = playable; }

    bool IsSenderEnabled() const override;
    bool HasStateMachineBehaviour() const override { return m_Sender != nullptr && m_Sender->HasStateMachineBehaviour(); }
    uint32_t GetSenderGeneration() const override { return m_Sender != nullptr ? m_Sender->GetStateMachineBehaviourGeneration() : 0; }
    void FireStateMachineBehaviour(uint32_t stateMachineID, int32_t layer, uint32_t message) override;

    // The exact key's range (start 0, count 0 when there is none), cut at the indices list's end.
    StateRange FindStateBehavioursRange(const StateKey& key) const;
    bool FireStateBehaviour(const AnimatorStateInfo& info, int32_t layer, uint32_t message);
    // Whether some callback ran without a script exception.
    bool FireBehaviour(const StateKey& key, ScriptingArguments& arguments, uint32_t message, bool stateInfoGiven);

private:
    Object* m_Owner = nullptr;
    AnimatorControllerPlayable* m_ControllerPlayable = nullptr;
    IStateMachineBehaviourSender* m_Sender;
};

// The seven behaviour callbacks by message bit; null for any other value.
const char* GetStateMachineBehaviourMessageName(uint32_t message);
// Names the behaviour callback slots of the script method cache and checks
// their parameters (three or four for states, two or three for sub-state
// machines); the animation module does it when it starts.
void RegisterStateMachineBehaviourMessages();
