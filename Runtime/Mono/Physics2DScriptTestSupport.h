#pragma once
// The 2D world for tests on the real runtime: the module and its world, a
// time manager on fixed clocks and a settings object, with message tables
// of the fixture's own round (the 2D components' handlers and the script
// components' catch-all; the tables before are put back at the end). Tests
// keep the objects they make in m_Objects, destroyed at the end.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DModule.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

class Physics2DScriptTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Message tables of this fixture's own round: the 2D components'
        // handlers with the script components' catch-all; the tables
        // before are put back at the end.
        m_SavedMessageTables = GameObject::DetachMessageTables();
        GameObject::InitializeMessageIdentifiers();
        GameObject::RegisterAllMessagesHandler(DozuZerorarod::GetClassIDStatic(), &DozuZerorarod::HandleNotifications,
                                               &DozuZerorarod::CanHandleNotifications);
        Collider2D::InitializeClass();
        Rigidbody2D::InitializeClass();
        GameObject::InitializeMessageHandlers();
        m_OwnModule = GetIPhysics2D() == nullptr;
        if (m_OwnModule)
            InitializePhysics2DModule();
        m_OwnTime = GetTimeManagerPtr() == nullptr;
        if (m_OwnTime)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        m_PreviousFixedDelta = GetTimeManager().GetFixedDeltaTime();
        GetTimeManager().SetFixedDeltaTime(0.02f);
        GetTimeManager().SetClocks(0.0, 0.0, 0.0, 0);
        ASSERT_EQ(GetPhysics2DSettingsPtr(), nullptr);
        m_Settings = InstallManager<Physics2DSettings>(ManagerContext::kPhysics2DSettings);
        m_Settings->Reset();
        m_Settings->AwakeFromLoad(kDefaultAwakeFromLoad);
        ASSERT_NE(GetPhysicsManager2D(), nullptr);
        SetIsWorldPlaying(true);
        MonoTest::TakeJournal();
    }
    void TearDown() override
    {
        std::vector<int> ids;
        for (GameObject* gameObject : m_Objects)
            ids.push_back(gameObject->GetInstanceID());
        for (int id : ids)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectHighLevel(object, true);
        MonoTest::TakeJournal();
        SetIsWorldPlaying(false);
        m_Settings->Reset();
        RemoveManager(ManagerContext::kPhysics2DSettings);
        Physics2DSettings::CleanupClass();
        Physics2DSettings::InitializeClass();
        GetTimeManager().SetFixedDeltaTime(m_PreviousFixedDelta);
        if (m_OwnTime)
            RemoveManager(ManagerContext::kTimeManager);
        if (m_OwnModule)
            CleanupPhysics2DModule();
        GameObject::RestoreMessageTables(m_SavedMessageTables);
    }


    // Moves the clocks one fixed step on and steps the 2D world.
    void FixedStep()
    {
        TimeManager& time = GetTimeManager();
        const double fixed = time.GetFixedTime() + time.GetFixedDeltaTime();
        time.SetClocks(fixed, fixed, fixed, time.GetFrameCount());
        GetPhysicsManager2D()->FixedUpdate();
    }

    Physics2DSettings* m_Settings = nullptr;
    std::vector<GameObject*> m_Objects;
    GameObject::MessageTables m_SavedMessageTables;
    bool m_OwnModule = false;
    bool m_OwnTime = false;
    float m_PreviousFixedDelta = 0.02f;
};
