// Wrappers of engine objects and the object queries against the real
// runtime: lazy creation and caching, the first connected wrapper winning,
// disconnection on destruction, class IDs of managed classes, and
// FindObjectsOfType by mode.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Testing/LogCapture.h"

namespace
{
    // The caller owns the result and has to destroy it with DestroySingleObject. Its instance ID
    // is read back from the object, not chosen here.
    TextAsset* MakeTextAsset()
    {
        return static_cast<TextAsset*>(Object::Produce(TextAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    MonoClass* Engine(const char* name) { return MonoTest::Manager().GetBuiltinMonoClass(name); }
}

TEST(MonoWrappers, AWrapperIsMadeOnceConnectedAndDisconnectedOnDestruction)
{
    TextAsset* asset = MakeTextAsset();
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(asset);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(mono_object_get_class(wrapper), Engine("TextAsset"));
    // A second request returns the same managed object, so C# reference comparison holds for one
    // engine object.
    EXPECT_EQ(Scripting::ScriptingWrapperFor(asset), wrapper);
    EXPECT_EQ(Scripting::GetInstanceIDFor(wrapper), asset->GetInstanceID());
    EXPECT_EQ(Scripting::GetScriptingWrapperForInstanceID(asset->GetInstanceID()), wrapper);
    // ID 0 stands for no object, which is also what a wrapper that isn't connected reports.
    EXPECT_EQ(Scripting::GetScriptingWrapperForInstanceID(0), nullptr);

    // Made from the class ID alone, so it belongs to no object yet. The asset already has a
    // wrapper, so connecting returns that one and leaves late with ID 0.
    ScriptingObjectPtr late = Scripting::InstantiateScriptingWrapperForClassID(TextAsset::GetClassIDStatic());
    EXPECT_EQ(Scripting::ConnectScriptingWrapperToObject(late, asset), wrapper) << "the first connected wrapper wins";
    EXPECT_EQ(Scripting::GetInstanceIDFor(late), 0);

    // The pinned handle keeps the managed wrapper alive and in place once the asset is gone.
    // Without it the wrapper could be collected before its ID is read below.
    uint32_t keep = mono_gchandle_new(wrapper, true);
    DestroySingleObject(asset);
    EXPECT_EQ(Scripting::GetInstanceIDFor(wrapper), 0) << "the wrapper of a destroyed object points nowhere";
    mono_gchandle_free(keep);
    EXPECT_EQ(Scripting::ScriptingWrapperFor(nullptr), nullptr);
    EXPECT_EQ(Scripting::ScriptingWrapperClassForClassID(116), Engine("Object")) << "the nearest ancestor's class";
}

TEST(MonoWrappers, ClassIDsOfManagedClasses)
{
    struct Case
    {
        MonoClass* klass;
        int classID;
    };
    // Script classes, built in or from the test assembly, map to 114, while TextAsset and
    // MonoScript have IDs of their own. A class with no engine class behind it, such as Outer or
    // String, gives -1.
    const Case cases[] = {
        {Engine("ScriptableObject"), 114},
        {Engine("DozuZerorarod"), 114},
        {Engine("TextAsset"), 49},
        {Engine("MonoScript"), 115},
        {MonoTest::Manager().GetMonoClass("PlainUpdate", "Korvi.Tests.Slots"), 114},
        {MonoTest::Manager().GetMonoClass("MyScriptable", "Korvi.Tests.Slots"), 114},
        {MonoTest::Manager().GetMonoClass("Outer", "Korvi.Tests"), -1},
        {mono_get_string_class(), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scripting::GetClassIDFromScriptingClass(c.klass), c.classID) << mono_class_get_name(c.klass);
}

TEST(MonoWrappers, FindObjectsOfTypeByMode)
{
    // The three assets differ in one property each: plain has none set, asset is persistent and
    // hidden carries a hide flag. A wrong result therefore points at the rule that failed.
    TextAsset* plain = MakeTextAsset();
    TextAsset* asset = MakeTextAsset();
    asset->SetIsPersistent(true);
    TextAsset* hidden = MakeTextAsset();
    hidden->SetHideFlags(4);
    MonoObject* type = scripting_class_get_object(Engine("TextAsset"));
    struct Case
    {
        Scripting::FindMode mode;
        bool plain, asset, hidden;
    };
    // Going by the table, the persistent asset drops out of the scene search alone, and the hidden
    // one shows up just in the search that includes hidden objects.
    const Case cases[] = {
        {Scripting::kFindLoadedAndAssets, true, true, false},
        {Scripting::kFindActiveInScene, true, false, false},
        {Scripting::kFindAllIncludingHidden, true, true, true},
    };
    for (const Case& c : cases)
    {
        MonoArray* found = Scripting::FindObjectsOfType(type, c.mode);
        ASSERT_NE(found, nullptr);
        // Searches for the three IDs instead of checking the array's length, since other text
        // assets may be alive in the same process.
        bool seen[3] = {};
        for (uintptr_t i = 0; i < mono_array_length(found); i++)
        {
            const int id = Scripting::GetInstanceIDFor(mono_array_get(found, MonoObject*, i));
            seen[0] |= id == plain->GetInstanceID();
            seen[1] |= id == asset->GetInstanceID();
            seen[2] |= id == hidden->GetInstanceID();
        }
        EXPECT_EQ(seen[0], c.plain) << c.mode;
        EXPECT_EQ(seen[1], c.asset) << c.mode;
        EXPECT_EQ(seen[2], c.hidden) << c.mode;
    }
    // A null type and a type outside the engine hierarchy both return null, not an empty array,
    // and each logs its own message. The capture starts here so that it holds just these two
    // calls.
    LogCapture capture;
    EXPECT_EQ(Scripting::FindObjectsOfType(nullptr, Scripting::kFindLoadedAndAssets), nullptr);
    EXPECT_EQ(Scripting::FindObjectsOfType(scripting_class_get_object(mono_get_string_class()), Scripting::kFindLoadedAndAssets), nullptr);
    EXPECT_NE(capture.Text().find("FindAllObjectsOfType: Invalid Type"), std::string::npos);
    EXPECT_NE(capture.Text().find("FindAllObjectsOfType: The type has to be derived from KorviEngine.Object. Type is String."), std::string::npos);
    // Destroyed at the end so that searches in later tests don't find them.
    DestroySingleObject(plain);
    DestroySingleObject(asset);
    DestroySingleObject(hidden);
}
