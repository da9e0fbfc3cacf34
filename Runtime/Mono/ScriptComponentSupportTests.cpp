// What the managed runtime's start-up installs for the layers below the
// scripting layer: the game-object layer's script rules, which bind a script
// component added by class to its class's script, and the execution order
// the awake-from-load queue sorts script components by, which is their
// script's.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptExecutionOrder.h"
#include "Runtime/Graphics/Transform/Transform.h"

TEST(ScriptingLayerSupport, AScriptComponentAddedByClassIsBoundToItsScriptAndAwakesInItsScriptsOrder)
{
    MonoTest::Manager();
    ASSERT_NE(nullptr, GetScriptComponentSupport()) << "the runtime's start-up installs the script rules";
    ScriptingClassPtr klass = MonoTest::TestClass("Yielder");
    ASSERT_NE(nullptr, klass);
    MonoScript* script = CreateMonoScriptFromScriptingType(klass);
    ASSERT_NE(nullptr, script);
    script->SetExecutionOrder(-7);

    GameObject& holder = CreateGameObject("Ordered", "Transform", nullptr);
    std::string error;
    Korvi::Component* component = AddComponent(holder, DozuZerorarod::GetClassIDStatic(), klass, &error);
    ASSERT_NE(nullptr, component) << error;
    DozuZerorarod& behaviour = static_cast<DozuZerorarod&>(*component);
    EXPECT_EQ(script, behaviour.GetScript());
    EXPECT_EQ(klass, behaviour.GetClass());
    EXPECT_NE(nullptr, behaviour.GetInstance());
    EXPECT_EQ(-7, GetScriptExecutionOrder(behaviour));
    EXPECT_EQ(0, GetScriptExecutionOrder(holder.GetComponentTransform())) << "an engine component has no script order";

    DestroyObjectHighLevel(&holder, true);
    DestroySingleObject(script);
    MonoTest::TakeJournal();
}
