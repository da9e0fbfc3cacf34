#pragma once
// Shared by the 2D physics tests: the engine's classes started (which
// brings up the module and the world), a settings object in slot 16 and a
// time manager on fixed clocks, game objects with 2D bodies made and
// destroyed, and the fixed step and frame driven as the player loop does.
// Each fixture restores the managers and tunables it changed.
#include <gtest/gtest.h>
#include <vector>
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/FixedStepClock.h"
#include "Testing/LogCapture.h"

class Physics2DTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        static const bool s_Handlers = (GameObject::InitializeMessageHandlers(), true);
        (void)s_Handlers;
        ASSERT_NE(nullptr, GetPhysicsManager2D());
        ASSERT_NE(nullptr, GetPhysicsWorld2D());
        m_Clock.Install(0.02f);
        ASSERT_EQ(nullptr, GetPhysics2DSettingsPtr());
        settings = InstallManager<Physics2DSettings>(ManagerContext::kPhysics2DSettings);
        settings->Reset();
        settings->AwakeFromLoad(kDefaultAwakeFromLoad);
        manager = GetPhysicsManager2D();
        world = GetPhysicsWorld2D();
    }

    void TearDown() override
    {
        for (int id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectHighLevel(object, true);
        m_Objects.clear();
        // The tunables are process-wide: the defaults go back before the
        // settings go, and the next test gets a fresh world.
        settings->Reset();
        RemoveManager(ManagerContext::kPhysics2DSettings);
        Physics2DSettings::CleanupClass();
        Physics2DSettings::InitializeClass();
        m_Clock.Restore();
    }

    GameObject& MakeObject(const char* name, const Vector3f& position = Vector3f::zero)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
        gameObject.GetComponentTransform().SetPosition(position);
        m_Objects.push_back(gameObject.GetInstanceID());
        return gameObject;
    }

    Rigidbody2D& MakeBody(const char* name, const Vector3f& position = Vector3f::zero)
    {
        GameObject& gameObject = MakeObject(name, position);
        return *static_cast<Rigidbody2D*>(AddComponent(gameObject, "Rigidbody2D"));
    }

    // A box fixture of the half size on the body (density 1).
    static b2Fixture* AddBox(b2Body& body, float half, bool sensor = false, float density = 1.0f)
    {
        b2PolygonShape box;
        box.SetAsBox(half, half);
        b2FixtureDef def;
        def.shape = &box;
        def.density = density;
        def.isSensor = sensor;
        return CreateFixture(body, def, true);
    }

    // Moves the clocks as the player loop does around one fixed step.
    void FixedStep()
    {
        FixedStepClock::AdvanceFixedStep();
        manager->FixedUpdate();
    }

    // A frame at `offset` seconds after the last fixed step.
    void FrameAt(double offset)
    {
        TimeManager& time = GetTimeManager();
        const double fixed = time.GetFixedTime();
        time.SetClocks(fixed, fixed + offset, fixed + offset, time.GetFrameCount() + 1);
        manager->DynamicUpdate();
    }

    Physics2DSettings* settings = nullptr;
    Physics2DManager* manager = nullptr;
    b2World* world = nullptr;

private:
    std::vector<int> m_Objects;
    FixedStepClock m_Clock;
};
