#pragma once
// What the script-API tests that drive the engine from C# share: calls of
// a test-script class's static methods with their arguments (an escaping
// exception fails the test), and the fixture of the tests on engine
// objects: the managed runtime is up, a fresh tag manager stands in the
// manager context (the previous one is put back), and game objects made
// through Make are destroyed afterwards.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace ScriptApiTest
{
    // The static method of the test-script class (Korvi.Tests) called with the arguments.
    inline MonoObject* CallScript(const char* scriptClass, const char* method, std::vector<void*> args = {})
    {
        ScriptingExceptionPtr exception = nullptr;
        MonoObject* result = CallStaticMonoMethod(MonoTest::TestClass(scriptClass), method, args.data(), &exception);
        EXPECT_EQ(nullptr, exception) << scriptClass << "." << method;
        return result;
    }
    // Its string result ("" for null).
    inline std::string CallScriptString(const char* scriptClass, const char* method, std::vector<void*> args = {})
    {
        return MonoStringToCpp(reinterpret_cast<MonoString*>(CallScript(scriptClass, method, std::move(args))));
    }
    // Its value-type result, unboxed (T() for null).
    template<class T>
    T CallScriptValue(const char* scriptClass, const char* method, std::vector<void*> args = {})
    {
        MonoObject* result = CallScript(scriptClass, method, std::move(args));
        return result != nullptr ? *static_cast<T*>(mono_object_unbox(result)) : T();
    }
}

class ScriptObjectsTest : public testing::Test
{
protected:
    explicit ScriptObjectsTest(const char* scriptClass) : m_ScriptClass(scriptClass) {}

    void SetUp() override
    {
        MonoTest::Manager();
        m_PreviousTags = GetManagerPtrFromContext(ManagerContext::kTagManager);
        m_Tags = static_cast<TagManager*>(Object::Produce(78, 0, kMemBaseObject, kCreateObjectDefault));
        m_Tags->Reset();
        SetManagerPtrInContext(ManagerContext::kTagManager, m_Tags);
    }
    void TearDown() override
    {
        for (int id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectHighLevel(object, true);
        SetManagerPtrInContext(ManagerContext::kTagManager, m_PreviousTags);
        DestroySingleObject(m_Tags);
    }

    GameObject& Make(const char* name, GameObject* parent = nullptr)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
        m_Objects.push_back(gameObject.GetInstanceID());
        if (parent != nullptr)
            gameObject.GetComponentTransform().SetParent(&parent->GetComponentTransform(), Transform::kLocalPositionStays);
        return gameObject;
    }

    // A game object (named as the component) with a transform and the
    // component; the component.
    template<class T>
    T& MakeWith(const char* component)
    {
        GameObject& gameObject = CreateGameObject(component, "Transform", component, nullptr);
        m_Objects.push_back(gameObject.GetInstanceID());
        return *gameObject.QueryComponent<T>();
    }

    static void* Wrap(Object* object) { return object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr; }
    static void* String(const char* text) { return text != nullptr ? mono_string_new(mono_domain_get(), text) : nullptr; }

    MonoObject* Call(const char* method, std::vector<void*> args) const
    {
        return ScriptApiTest::CallScript(m_ScriptClass, method, std::move(args));
    }
    std::string CallString(const char* method, std::vector<void*> args) const
    {
        return ScriptApiTest::CallScriptString(m_ScriptClass, method, std::move(args));
    }
    template<class T>
    T CallValue(const char* method, std::vector<void*> args) const
    {
        return ScriptApiTest::CallScriptValue<T>(m_ScriptClass, method, std::move(args));
    }

    std::vector<int> m_Objects;

private:
    const char* m_ScriptClass;
    Object* m_PreviousTags = nullptr;
    TagManager* m_Tags = nullptr;
};
