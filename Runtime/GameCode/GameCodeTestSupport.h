#pragma once
// Fixtures of the behaviour, delayed-call and manager tests: a behaviour
// that logs its calls into one shared log and can run a hook inside them,
// and a fixture that puts a time manager and a delayed-call manager into
// their manager-context slots.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"

enum { kLoggingBehaviourClassID = 321, kTestSettingsManagerClassID = 322, kTestLevelManagerClassID = 323 };

// A global manager with one stored field, standing in for a settings
// manager in tests that need one without its engine class.
class TestSettingsManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TestSettingsManager, GlobalGameManager, kTestSettingsManagerClassID, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    TestSettingsManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode), m_Value(0), m_Awakes(0) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override { Super::AwakeFromLoad(mode); m_Awakes++; }
    int m_Value;
    int m_Awakes;
};

template<class TransferFunction>
void TestSettingsManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Value, "m_Value");
}

class TestLevelManager : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(TestLevelManager, LevelGameManager, kTestLevelManagerClassID, false, false)
public:
    TestLevelManager(const MemLabelId& label, ObjectCreationMode mode) : LevelGameManager(label, mode), m_WriteForBuild(true) {}
    bool ShouldWriteForBuild() const override { return m_WriteForBuild; }
    bool m_WriteForBuild;
};

class LoggingBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS(LoggingBehaviour, Behaviour, kLoggingBehaviourClassID, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    LoggingBehaviour(const MemLabelId& label, ObjectCreationMode mode)
        : Behaviour(label, mode), m_UpdateNode(this), m_LateNode(this), m_ExecutionOrder(0), m_Number(0), m_Awakes(0) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override { Super::AwakeFromLoad(mode); m_Awakes++; }
    ~LoggingBehaviour() override { m_UpdateNode.RemoveFromList(); m_LateNode.RemoveFromList(); }

    void Update() override { Log("Update"); }
    void LateUpdate() override { Log("LateUpdate"); }
    void AddToManager() override
    {
        s_ManagerCalls++;
        GetBehaviourManager().AddBehaviour(m_UpdateNode, m_ExecutionOrder);
        GetLateBehaviourManager().AddBehaviour(m_LateNode, m_ExecutionOrder);
    }
    void RemoveFromManager() override
    {
        s_ManagerCalls++;
        BaseBehaviourManager::RemoveBehaviour(m_UpdateNode);
        BaseBehaviourManager::RemoveBehaviour(m_LateNode);
    }

    void Log(const char* what)
    {
        s_Log.push_back(m_Label + "." + what);
        if (m_Hook)
            m_Hook(*this);
    }

    ListNode<Behaviour> m_UpdateNode;
    ListNode<Behaviour> m_LateNode;
    int m_ExecutionOrder;
    std::string m_Label;
    std::function<void(LoggingBehaviour&)> m_Hook;
    // Stored: a reference and a number, so copies show what cloning did.
    PPtr<Object> m_Target;
    int m_Number;
    int m_Awakes;

    static std::vector<std::string> s_Log;
    static int s_ManagerCalls;
};

template<class TransferFunction>
void LoggingBehaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Target, "m_Target");
    transfer.Transfer(m_Number, "m_Number");
}

void RegisterGameCodeTestClasses();

// A time manager in slot 7 and a delayed-call manager in slot 8 for the
// length of a test.
class ManagersFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ManagerContextInitializeClasses();
        m_Time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
        m_Calls = static_cast<DelayedCallManager*>(Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        SetManagerPtrInContext(ManagerContext::kDelayedCallManager, m_Calls);
        LoggingBehaviour::s_Log.clear();
        LoggingBehaviour::s_ManagerCalls = 0;
    }
    void TearDown() override
    {
        if (m_Calls != nullptr)
            DestroySingleObject(m_Calls);
        DestroySingleObject(m_Time);
        EXPECT_EQ(nullptr, GetManagerPtrFromContext(ManagerContext::kTimeManager));
        EXPECT_EQ(nullptr, GetManagerPtrFromContext(ManagerContext::kDelayedCallManager));
    }

    TimeManager* m_Time = nullptr;
    DelayedCallManager* m_Calls = nullptr;
};
