// Object and Component from C#, over the real runtime: ToString of live and
// destroyed objects, DestroyImmediate whatever its flag says, names, the
// instance ID read through the engine's offset, the existence test, the
// main-thread test from a script's own thread, type searches with bad
// types, the component queries (fast path, by type, by name, into a list,
// on a destroyed component) and tag comparison. Game objects, and the tag
// manager the tag cases need, are made per test and removed afterwards.
#include <gtest/gtest.h>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/LogCapture.h"

namespace
{
    // Sets nothing but the name ObjectScripts, which goes to the base fixture. The call and
    // wrapping helpers come with that base, as does m_Objects.
    class ObjectBindingsTest : public ScriptObjectsTest
    {
    protected:
        ObjectBindingsTest() : ScriptObjectsTest("ObjectScripts") {}
    };
}

TEST_F(ObjectBindingsTest, ToStringNamesTheClassAndADestroyedObjectIsNull)
{
    GameObject& box = Make("Box");
    void* wrapper = Wrap(&box);
    EXPECT_EQ("Box (KorviEngine.GameObject)", CallString("Describe", {wrapper}));
    EXPECT_EQ("Box (KorviEngine.Transform)", CallString("Describe", {Wrap(&box.GetComponentTransform())}));
    // Both flag values must give the same answer, so each pass makes an object of its own, the one
    // before being gone by then.
    for (bool allowDestroyingAssets : {false, true})
    {
        GameObject& doomed = Make("Doomed");
        // Taken before the call, because the doomed reference dangles once the script has
        // destroyed the object. The number stays valid and can still be looked up.
        const int id = doomed.GetInstanceID();
        // Wrapped objects are passed as they are, but a value such as this bool is passed by its
        // address, as Mono's invoke convention wants.
        EXPECT_EQ("null gone", CallString("DestroyNow", {Wrap(&doomed), &allowDestroyingAssets})) << allowDestroyingAssets;
        EXPECT_EQ(nullptr, Object::IDToPointer(id));
    }
}

TEST_F(ObjectBindingsTest, NamesAndInstanceIDsReachTheEngineObject)
{
    GameObject& box = Make("Box");
    EXPECT_EQ("[Crate]", CallString("Rename", {Wrap(&box), String("Crate")}));
    EXPECT_STREQ("Crate", box.GetName());
    // The brackets make an empty name visible: Crate came back as [Crate], and null comes back as
    // [].
    EXPECT_EQ("[]", CallString("Rename", {Wrap(&box), nullptr})) << "a null name sets the empty one";

    // The offset equals the size of one pointer, so 8 in a 64-bit process and 4 in a 32-bit one.
    // The next check reads a real ID and compares it with the engine's own.
    EXPECT_EQ(static_cast<int>(sizeof(void*)), CallValue<int>("InstanceIDOffset", {}));
    EXPECT_EQ(box.GetInstanceID(), CallValue<int>("InstanceID", {Wrap(&box)}));

    int id = box.GetInstanceID();
    EXPECT_TRUE(CallValue<bool>("Exists", {&id}));
    int none = 0;
    EXPECT_FALSE(CallValue<bool>("Exists", {&none}));
    // From here on box must not be touched; the check below works from the copy in id.
    DestroyObjectHighLevel(&box, true);
    EXPECT_FALSE(CallValue<bool>("Exists", {&id})) << "a destroyed run-time object cannot be loaded again";
}

TEST_F(ObjectBindingsTest, TheMainThreadTestRefusesAScriptsOwnThread)
{
    // One string carries both outcomes: the call that passes comes before the slash, the refusal
    // from the script's own thread after it.
    EXPECT_EQ("ok / KorviException: EnsureRunningOnMainThread can only be called from the main thread", CallString("EnsureMainThread", {}));
}

TEST_F(ObjectBindingsTest, FindingByTypeCountsLiveObjectsAndRefusesTypesThatAreNoEngineObjects)
{
    Make("A");
    Make("B");
    MonoClass* gameObjectClass = mono_class_from_name(MonoTest::Manager().GetEngineImage(), "KorviEngine", "GameObject");
    ASSERT_NE(nullptr, gameObjectClass);
    const std::string live = CallString("FindCount", {MonoTest::TypeOf(gameObjectClass)});
    // A lower bound, since other game objects may be alive besides A and B. Had the search
    // answered "null", std::stoi would throw and the test would fail.
    EXPECT_GE(std::stoi(live), 2);

    LogCapture capture;
    EXPECT_EQ("null", CallString("FindCount", {MonoTest::TypeOf(mono_get_string_class())}));
    // The message goes on to name the offending type; only the fixed text before it is matched.
    EXPECT_NE(std::string::npos, capture.Text().find("FindAllObjectsOfType: The type has to be derived from KorviEngine.Object. Type is "))
        << capture.Text();
}

TEST_F(ObjectBindingsTest, ComponentQueriesFindByTypeByNameAndIntoAList)
{
    GameObject& box = Make("Box");
    Transform& transform = box.GetComponentTransform();
    EXPECT_EQ("fast type name none list 1", CallString("Queries", {Wrap(&transform)})) << "the list is cleared and holds the one component";

    // The wrapper has to be made while the component is alive. After the destruction the script
    // still holds it, and both queries must throw rather than return null.
    void* dead = Wrap(&transform);
    DestroyObjectHighLevel(&box, true);
    EXPECT_EQ("NullReferenceException / NullReferenceException", CallString("QueryDead", {dead}));
}

TEST_F(ObjectBindingsTest, CompareTagKnowsOnlyDefinedTags)
{
    GameObject& box = Make("Box");
    void* transform = Wrap(&box.GetComponentTransform());
    // Four distinct outcomes: the tag the new object carries, a defined tag it does not carry, an
    // undefined tag, and null. Respawn answers false instead of throwing, which shows that it is
    // defined; Nope throws.
    const struct
    {
        const char* tag;
        const char* expected;
    } cases[] = {
        {"Untagged", "true"},
        {"Respawn", "false"},
        {"Nope", "KorviException: Tag: Nope is not defined."},
        {nullptr, "NullReferenceException: Tag: tag name is null."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CallString("CompareTag", {transform, String(c.tag)})) << (c.tag ? c.tag : "null");
}

TEST_F(ObjectBindingsTest, InstantiateMakesANewObjectWhereAsked)
{
    GameObject& box = Make("Box");
    GameObject& parent = Make("Parent");
    const std::string copy = CallString("InstantiateAt", {Wrap(&box), Wrap(&parent.GetComponentTransform())});
    EXPECT_EQ("Box(Clone) Box(Clone) (KorviEngine.GameObject) new", copy);
    // An assert rather than an expect, because GetChild(0) below needs the child to be there.
    ASSERT_EQ(1, parent.GetComponentTransform().GetChildrenCount());
    Transform& clone = parent.GetComponentTransform().GetChild(0);
    // The script made the clone, not Make, so its ID is added by hand to have it removed with the
    // other objects.
    m_Objects.push_back(clone.GetGameObject().GetInstanceID());
    // The position is chosen in the script; the call above passes just the original and the
    // parent.
    EXPECT_EQ(Vector3f(1, 2, 3), clone.GetPosition());
}
