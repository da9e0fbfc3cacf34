// Input from C#, over the real runtime: the key-code range (0 is no key,
// -1 and 570 are refused, 569 is the last), mouse buttons as key codes
// 323..329 with negative and too-high buttons refused, unknown key names
// named in the message, and the pointer. A fresh input manager is put into
// the manager context for each test.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

namespace
{
    class InputBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            m_Previous = GetManagerPtrFromContext(ManagerContext::kInputManager);
            m_Input = static_cast<InputManager*>(Object::Produce(InputManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            m_Input->Reset();
            SetManagerPtrInContext(ManagerContext::kInputManager, m_Input);
        }
        void TearDown() override
        {
            SetManagerPtrInContext(ManagerContext::kInputManager, m_Previous);
            DestroySingleObject(m_Input);
        }
        static std::string CallString(const char* method, std::vector<void*> args)
        {
            ScriptingExceptionPtr exception = nullptr;
            MonoObject* result = CallStaticMonoMethod(MonoTest::TestClass("InputScripts"), method, args.data(), &exception);
            EXPECT_EQ(nullptr, exception) << method;
            return MonoStringToCpp(reinterpret_cast<MonoString*>(result));
        }

        Object* m_Previous = nullptr;
        InputManager* m_Input = nullptr;
    };
}

TEST_F(InputBindingsTest, KeyCodesAreCheckedByRangeBeforeTheyAreRead)
{
    m_Input->SetKeyState(275, true);
    m_Input->SetKeyState(569, true);
    m_Input->SetKeyState(329, true);
    const struct
    {
        const char* method;
        int value;
        const char* expected;
    } cases[] = {
        {"Key", 275, "down"},
        {"Key", 276, "up"},
        {"Key", 569, "down"},
        {"Key", 0, "up"},
        {"Key", -1, "ArgumentException: Invalid KeyCode enum."},
        {"Key", 570, "ArgumentException: Invalid KeyCode enum."},
        {"MouseButton", 6, "down"},
        {"MouseButton", 0, "up"},
        {"MouseButton", 7, "ArgumentException: Invalid mouse button index."},
        {"MouseButton", -1, "ArgumentException: Invalid mouse button index."},
    };
    for (const auto& c : cases)
    {
        int value = c.value;
        EXPECT_EQ(c.expected, CallString(c.method, {&value})) << c.method << " " << c.value;
    }
}

TEST_F(InputBindingsTest, KeysByNameAndThePointer)
{
    m_Input->SetKeyState(275, true);
    EXPECT_EQ("down", CallString("KeyNamed", {mono_string_new(mono_domain_get(), "right")}));
    EXPECT_EQ("ArgumentException: Input Key named: sideways is unknown", CallString("KeyNamed", {mono_string_new(mono_domain_get(), "sideways")}));
    EXPECT_EQ("(0.0, 0.0, 0.0) True 0", CallString("Pointer", {}));
}
