#pragma once
// Shared by the physics tests: the kit restarted on the chosen back-end (the
// recording fake or the simulation) with a physics manager and a time
// manager installed, game objects with bodies made and destroyed, and the
// recorder's log searched. Each fixture restores the simulation back-end
// and the managers it replaced.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "External/PhysX/PxKitBackend.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/FixedStepClock.h"
#include "Testing/LogCapture.h"
#include "Testing/StoredFormTestSupport.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

// Stops the kit and starts it again on the back-end.
inline void RestartPhysicsKit(korvipx::PxKitBackend backend)
{
    PhysicsManager::CleanupClass();
    korvipx::PxKitSetBackend(backend);
    korvipx::PxKitRecorder::reset();
    PhysicsManager::InitializeClass();
}

class PhysicsTest : public ::testing::Test
{
protected:
    virtual korvipx::PxKitBackend Backend() const { return korvipx::PxKitBackend::eSIMULATION; }

    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        static const bool s_Handlers = (GameObject::InitializeMessageHandlers(), true);
        (void)s_Handlers;
        RestartPhysicsKit(Backend());
        startLog = KitLog();
        m_Clock.Install(0.02f);
        ASSERT_EQ(GetPhysicsManagerPtr(), nullptr);
        manager = InstallManager<PhysicsManager>(ManagerContext::kPhysicsManager);
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        korvipx::PxKitRecorder::clear();
    }

    void TearDown() override
    {
        // A child goes with its parent, and a test may have destroyed some:
        // only objects still alive are destroyed, found by their IDs.
        for (const TrackedObject& tracked : m_Objects)
            if (Object* object = Object::IDToPointer(tracked.id))
                DestroyObjectHighLevel(object, true);
        m_Objects.clear();
        RemoveManager(ManagerContext::kPhysicsManager);
        m_Clock.Restore();
        RestartPhysicsKit(korvipx::PxKitBackend::eSIMULATION);
    }

    // A new active game object at the position with a Rigidbody.
    Rigidbody& MakeBody(const char* name, const Vector3f& position = Vector3f::zero, const char* more = nullptr)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", more, nullptr);
        gameObject.GetComponentTransform().SetPosition(position);
        Rigidbody& body = *static_cast<Rigidbody*>(AddComponent(gameObject, "Rigidbody"));
        m_Objects.push_back(&gameObject);
        return body;
    }

    GameObject& MakeObject(const char* name, const char* component)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", component, nullptr);
        m_Objects.push_back(&gameObject);
        return gameObject;
    }

    static const std::vector<std::string>& KitLog() { return korvipx::PxKitRecorder::log(); }
    static bool Logged(const std::string& line)
    {
        return std::find(KitLog().begin(), KitLog().end(), line) != KitLog().end();
    }
    static size_t CountLogged(const std::string& prefix)
    {
        return static_cast<size_t>(std::count_if(KitLog().begin(), KitLog().end(),
                                                 [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
    }

    // Moves the clocks as the player loop does around one fixed step.
    void FixedStep()
    {
        FixedStepClock::AdvanceFixedStep();
        manager->FixedUpdate();
    }

    // Steps the kit scene alone, at most `steps` times until `done()`: the
    // manager's reports do not run, so a joint the kit breaks keeps its
    // component (the manager would destroy it after telling of the break).
    template<class Done>
    void StepSceneUntil(Done done, int steps)
    {
        for (int i = 0; i < steps && !done(); i++)
        {
            GetDynamicsScene()->simulate(0.02f);
            GetDynamicsScene()->fetchResults(true);
        }
    }

    PhysicsManager* manager = nullptr;
    // The objects a test made, kept by instance ID as well: one the test
    // destroyed is never read through its pointer again.
    struct TrackedObject
    {
        TrackedObject(GameObject* gameObject) : pointer(gameObject), id(gameObject->GetInstanceID()) {}
        friend bool operator==(const TrackedObject& tracked, const GameObject* gameObject) { return tracked.pointer == gameObject; }
        GameObject* pointer;
        int id;
    };
    std::vector<TrackedObject> m_Objects;
    // What the kit was told while it started for this test.
    std::vector<std::string> startLog;

private:
    FixedStepClock m_Clock;
};

class RecordingPhysicsTest : public PhysicsTest
{
protected:
    korvipx::PxKitBackend Backend() const override { return korvipx::PxKitBackend::eRECORDING; }
};
