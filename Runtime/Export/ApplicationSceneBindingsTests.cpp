// Application and scenes from C#, over the real runtime: the values fixed on
// this platform, Quit and CancelQuit on the input manager's quit flag, the
// external-call log line, and scenes by handle (none active, one made by the
// scene manager, an index out of range). The input manager and the scenes a
// test makes are removed afterwards.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Testing/LogCapture.h"

namespace
{
    std::string CallApplicationScript(const char* method, std::vector<void*> args)
    {
        return ScriptApiTest::CallScriptString("ApplicationScripts", method, std::move(args));
    }
}

TEST(ApplicationBindings, TheFixedAnswersOfThisPlatform)
{
    MonoTest::Manager();
    EXPECT_EQ("5.4.5p5 28 False 2 True [] False 0", CallApplicationScript("Fixed", {}));
}

TEST(ApplicationBindings, QuitSetsTheQuitFlagAndCancelQuitClearsIt)
{
    MonoTest::Manager();
    Object* previous = GetManagerPtrFromContext(ManagerContext::kInputManager);
    InputManager* input = static_cast<InputManager*>(Object::Produce(InputManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
    input->Reset();
    SetManagerPtrInContext(ManagerContext::kInputManager, input);
    bool cancel = true;
    CallApplicationScript("Quit", {&cancel});
    EXPECT_FALSE(input->ShouldQuit()) << "quit then cancel in one frame keeps the player running";
    cancel = false;
    CallApplicationScript("Quit", {&cancel});
    EXPECT_TRUE(input->ShouldQuit());
    SetManagerPtrInContext(ManagerContext::kInputManager, previous);
    DestroySingleObject(input);

    LogCapture capture;
    CallApplicationScript("ExternalCall", {mono_string_new(mono_domain_get(), "alert('hi')")});
    EXPECT_NE(std::string::npos, capture.Text().find("External Call: alert('hi')")) << capture.Text();
}

TEST(SceneBindings, ScenesAreFoundByHandleAndIndex)
{
    MonoTest::Manager();
    RuntimeSceneManager& scenes = GetSceneManager();
    const int before = scenes.GetSceneCount();
    KorviScene* previousActive = scenes.GetActiveScene();
    if (previousActive == nullptr)
    {
        EXPECT_EQ("none " + std::to_string(before), CallApplicationScript("ActiveScene", {}));
    }

    KorviScene* scene = scenes.CreateScene();
    scene->SetName("Arena");
    int index = before;
    EXPECT_EQ("Arena same", CallApplicationScript("SceneAt", {&index}));
    index = before + 1;
    EXPECT_EQ("IndexOutOfRangeException: Scene index \"" + std::to_string(before + 1) + "\" is out of range.", CallApplicationScript("SceneAt", {&index}));
    index = -1;
    EXPECT_NE(std::string::npos, CallApplicationScript("SceneAt", {&index}).find("Scene index \"-1\" is out of range."));
    scenes.RemoveScene(scene);
}
