// The script rules of an add request, on real managed classes: a script's
// required-component types (an engine type, another script with or without
// a runtime script, one already satisfied) collected before the script, and
// the refusal of each script type that is not a valid script component.
// The scripting layer's answers come from a test table installed as the
// script component support.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Export/GameObjectExport.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"

namespace
{
    // The expected rows compare against these ids; kScriptComponentID is also the id Collect
    // passes, so each request made here is for a script.
    enum { kTransformID = 4, kCameraID = 20, kScriptComponentID = 114 };

    // The support table below holds plain functions with no fixture to reach, so their answers
    // come from these file-level maps. SetUp fills the scripts, the tests fill the other two, and
    // TearDown empties all three so that no answer carries over to the next test.
    std::map<ScriptingClassPtr, Object*> s_Scripts;
    std::map<Object*, int> s_ScriptTypes;
    std::map<ScriptingClassPtr, std::vector<ScriptingClassPtr> > s_Required;

    // Gives null for a class without an entry, which is how m_Unscripted comes to have no runtime
    // script.
    Object* FindScript(ScriptingClassPtr klass)
    {
        std::map<ScriptingClassPtr, Object*>::const_iterator found = s_Scripts.find(klass);
        return found != s_Scripts.end() ? found->second : nullptr;
    }
    Object* FindScriptByName(const char*) { return nullptr; }
    ScriptingClassPtr ScriptClass(Object* script) { return static_cast<MonoScript*>(script)->GetClass(); }
    // A script without an entry gets 0, since operator[] inserts a zero. The collecting test sets
    // no types and relies on 0 being accepted.
    int ScriptType(Object* script) { return s_ScriptTypes[script]; }
    bool IsEditorScript(Object*) { return false; }
    ScriptingClassPtr ComponentClass(const Korvi::Component&) { return nullptr; }
    void Bind(Korvi::Component&, Object*, ScriptingClassPtr) {}
    bool BeingDestroyed(const Korvi::Component&) { return false; }
    ScriptingClassPtr NoDisallowingBase(ScriptingClassPtr) { return nullptr; }
    // Replaces whatever out held; a class without an entry yields an empty list.
    void RequiredTypes(ScriptingClassPtr klass, std::vector<ScriptingClassPtr>& out) { out = s_Required[klass]; }

    // The initialisers are positional, so their order has to follow the fields of
    // ScriptComponentSupport.
    const ScriptComponentSupport kTestSupport = {
        FindScript, FindScriptByName, ScriptClass, ScriptType, IsEditorScript, ComponentClass, Bind, BeingDestroyed,
        NoDisallowingBase, RequiredTypes,
    };

    class ScriptComponentAddTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_PreviousSupport = GetScriptComponentSupport();
            SetScriptComponentSupport(&kTestSupport);
            m_Plain = Class("PlainUpdate", "Korvi.Tests.Slots");
            m_Derived = Class("DerivedUpdate", "Korvi.Tests.Slots");
            m_CoroutineStart = Class("CoroutineStart", "Korvi.Tests.Slots");
            // Left out of the loop below on purpose: the class exists, but FindScript finds
            // nothing for it.
            m_Unscripted = Class("AwakeWithParameter", "Korvi.Tests.Slots");
            for (ScriptingClassPtr klass : {m_Plain, m_Derived, m_CoroutineStart})
                s_Scripts[klass] = CreateMonoScriptFromScriptingType(klass);
        }
        // The previous support goes back before the maps are emptied, so the test table is no
        // longer installed once its answers are gone. The type map is keyed by script pointers and
        // must not outlive the scripts, or a later script at the same address would inherit a
        // type.
        void TearDown() override
        {
            SetScriptComponentSupport(m_PreviousSupport);
            s_Required.clear();
            s_ScriptTypes.clear();
            for (GameObject* go : m_Objects)
                DestroyObjectHighLevel(go);
            // The runtime scripts made for the test would otherwise stay
            // registered for the tests that run after it.
            for (auto& entry : s_Scripts)
                DestroySingleObject(entry.second);
            s_Scripts.clear();
        }
        // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function
        // returning void; a missing class is reported and null is returned.
        static ScriptingClassPtr Class(const char* name, const char* nameSpace)
        {
            ScriptingClassPtr klass = MonoTest::Manager().GetMonoClass(name, nameSpace);
            EXPECT_NE(nullptr, klass) << name;
            return klass;
        }
        // The new object is recorded in m_Objects and destroyed in TearDown, so callers must not
        // destroy it. Without the transform it is created from an empty component list.
        GameObject& Make(bool withTransform)
        {
            GameObject* go = withTransform ? MonoCreateGameObject("Host") : &CreateGameObject("Host", nullptr);
            m_Objects.push_back(go);
            return *go;
        }
        ScriptingClassPtr m_Plain = nullptr, m_Derived = nullptr, m_CoroutineStart = nullptr, m_Unscripted = nullptr;
        std::vector<GameObject*> m_Objects;
        const ScriptComponentSupport* m_PreviousSupport = nullptr;
    };

    // Starts with nothing pending. The list is returned even when ok is false, so a test can check
    // what a refusal leaves in it.
    std::vector<ComponentToAdd> Collect(GameObject& go, ScriptingClassPtr klass, std::string& error, bool& ok)
    {
        std::vector<ComponentToAdd> toAdd, pending;
        ok = CollectComponentsToAdd(go, kScriptComponentID, klass, toAdd, pending, &error);
        return toAdd;
    }
}

TEST_F(ScriptComponentAddTest, AScriptsRequiredTypesAreCollectedBeforeIt)
{
    ScriptingClassPtr transform = Class("Transform", "KorviEngine");
    ScriptingClassPtr camera = Class("Camera", "KorviEngine");
    struct Row
    {
        std::vector<ScriptingClassPtr> required;
        bool withTransform;
        // Class id and script class in the order they must be collected; the script class is null
        // for an engine type.
        std::vector<std::pair<int, ScriptingClassPtr> > toAdd;
    };
    // In the third row the null requirement is passed over: {camera, nullptr} gives 20 with no
    // script class, then 114 with m_Derived.
    const Row rows[] = {
        {{transform}, false, {{kTransformID, nullptr}, {kScriptComponentID, m_Derived}}},
        {{transform}, true, {{kScriptComponentID, m_Derived}}},  // already there
        {{camera, nullptr}, true, {{kCameraID, nullptr}, {kScriptComponentID, m_Derived}}},
        {{m_CoroutineStart}, true, {{kScriptComponentID, m_CoroutineStart}, {kScriptComponentID, m_Derived}}},
        {{m_Unscripted}, true, {{kScriptComponentID, m_Derived}}},  // no runtime script: skipped
    };
    for (const Row& row : rows)
    {
        // Overwrites the previous row's requirements, so the rows stay independent.
        s_Required[m_Derived] = row.required;
        std::string error;
        bool ok = false;
        const std::vector<ComponentToAdd> toAdd = Collect(Make(row.withTransform), m_Derived, error, ok);
        ASSERT_TRUE(ok) << error;
        // Has to stop the test on a mismatch, because the loop indexes both lists by the size of
        // one.
        ASSERT_EQ(row.toAdd.size(), toAdd.size());
        for (size_t i = 0; i < toAdd.size(); i++)
        {
            EXPECT_EQ(row.toAdd[i].first, toAdd[i].classID) << i;
            EXPECT_EQ(row.toAdd[i].second, toAdd[i].scriptClass) << i;
        }
    }

    // A script that a pending entry satisfies is not collected twice.
    s_Required[m_Derived] = {m_CoroutineStart};
    // The two scripts now require each other. Asking for m_Derived collects m_CoroutineStart,
    // whose own requirement is met by the m_Derived request still pending, so the result is two
    // entries and not three.
    s_Required[m_CoroutineStart] = {m_Derived};
    std::string error;
    bool ok = false;
    EXPECT_EQ(2u, Collect(Make(true), m_Derived, error, ok).size());
    EXPECT_TRUE(ok);
}

TEST_F(ScriptComponentAddTest, EachInvalidScriptTypeIsRefusedWithItsText)
{
    Object* script = s_Scripts[m_Plain];
    const std::string name = script->GetName();
    struct Row { int type; std::string error; };
    const Row rows[] = {
        {-3, "Can't add script behaviour " + name + ". The scripts file name does not match the name of the class defined in the script!"},
        {-1, "Script " + name + " has not finished compilation yet. Please wait until compilation of the script has finished and try again."},
        {-4, "Can't add script behaviour " + name + ". The script class can't be abstract!"},
        {-5, "Can't add script behaviour " + name + ". The script can't be an interface!"},
        {-6, "Can't add script behaviour " + name + ". Generic DozuZerorarods are not supported!"},
        {-2, "Can't add script behaviour " + name + ". The script needs to derive from DozuZerorarod!"},
    };
    for (const Row& row : rows)
    {
        // Each pass changes the type of the same script, so the refusals differ in nothing else.
        s_ScriptTypes[script] = row.type;
        std::string error;
        // Starts as the opposite of the expected result, so the check below fails unless the call
        // really reported a refusal.
        bool ok = true;
        EXPECT_TRUE(Collect(Make(true), m_Plain, error, ok).empty());
        EXPECT_FALSE(ok);
        EXPECT_EQ(row.error, error) << row.type;
    }
}
