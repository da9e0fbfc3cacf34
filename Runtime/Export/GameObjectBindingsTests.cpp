// GameObject from C#, over the real runtime: tags (defined, undefined, null,
// a tag number without a name), the tag searches over active tagged
// objects, primitives in and out of range, path search, creation by
// constructor, the component queries with their null-type and destroyed
// cases, a result list's backing array kept or grown, and the flags that
// have fixed answers. Game objects and the tag manager are made per test
// and removed afterwards.
#include <gtest/gtest.h>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/LogCapture.h"

namespace
{
    class GameObjectBindingsTest : public ScriptObjectsTest
    {
    protected:
        GameObjectBindingsTest() : ScriptObjectsTest("GameObjectScripts") {}
    };
}

TEST_F(GameObjectBindingsTest, TagsAreNamesTheTagManagerKnows)
{
    GameObject& box = Make("Box");
    // The rows run in order on one object and depend on each other: SetTag stores Respawn, the
    // following rows compare against it, and the last GetTag shows that the two failed SetTag
    // calls left it in place.
    const struct
    {
        const char* method;
        const char* tag;
        const char* expected;
    } cases[] = {
        {"GetTag", nullptr, "Untagged"},
        {"CompareTag", "Untagged", "true"},
        {"SetTag", "Respawn", "Respawn"},
        {"CompareTag", "Respawn", "true"},
        {"CompareTag", "Finish", "false"},
        {"CompareTag", "Nope", "KorviException: Tag: Nope is not defined."},
        {"SetTag", "Nope", "KorviException: Tag: Nope is not defined."},
        {"SetTag", nullptr, "NullReferenceException: Tag: tag name is null."},
        {"GetTag", nullptr, "Respawn"},
    };
    for (const auto& c : cases)
    {
        std::vector<void*> args = {Wrap(&box)};
        // GetTag takes the object alone; the other methods also receive the tag, which is null in
        // one SetTag row.
        if (std::string(c.method) != "GetTag")
            args.push_back(String(c.tag));
        EXPECT_EQ(c.expected, CallString(c.method, args)) << c.method << " " << (c.tag ? c.tag : "null");
    }
    // Set by number on the native side, because a script can only set tags by name and so cannot
    // reach a number that has none.
    box.SetTag(999);
    EXPECT_EQ("KorviException: GameObject has undefined tag!", CallString("GetTag", {Wrap(&box)}));
}

TEST_F(GameObjectBindingsTest, TagSearchesSeeOnlyActiveTaggedObjects)
{
    GameObject& a = Make("A");
    GameObject& b = Make("B");
    GameObject& hidden = Make("Hidden");
    // Number 1 is the tag the searches below know as Respawn.
    a.SetTag(1);
    b.SetTag(1);
    hidden.SetTag(1);
    // The object keeps its tag while inactive, so a count of 2 from three tagged objects shows
    // that inactive ones are skipped.
    hidden.Deactivate(kNormalDeactivate);
    // The result reads as first match, array length and array type. A defined tag without matches
    // gives null and an empty array, not an exception.
    EXPECT_EQ("null 0 GameObject[]", CallString("FindWithTag", {String("Untagged")}));
    const std::string respawn = CallString("FindWithTag", {String("Respawn")});
    // Which of two equally tagged objects comes first is left open, so both names are accepted.
    EXPECT_TRUE(respawn == "A 2 GameObject[]" || respawn == "B 2 GameObject[]") << respawn;
    EXPECT_EQ("KorviException: Tag: Nope is not defined.", CallString("FindWithTag", {String("Nope")}));
    EXPECT_EQ("NullReferenceException: Tag: tag name is null.", CallString("FindWithTag", {nullptr}));
}

TEST_F(GameObjectBindingsTest, PrimitivesOutsideTheSixTypesMakeNothing)
{
    // Counting game objects before and after catches one that was created but not returned, which
    // the null answer alone would miss.
    dynamic_array<Object*> before;
    Object::FindObjectsOfType(1, before);
    // The nearest values outside the valid range of 0 to 5, one past each end.
    for (int type : {6, -1})
    {
        int value = type;
        EXPECT_EQ("null", CallString("Primitive", {&value})) << type;
    }
    dynamic_array<Object*> after;
    Object::FindObjectsOfType(1, after);
    EXPECT_EQ(before.size(), after.size());

    // The position in the array is the type number, so type 3 must make a Cube.
    const char* const names[] = {"Sphere", "Capsule", "Cylinder", "Cube", "Plane", "Quad"};
    for (int type = 0; type < 6; type++)
    {
        const std::string made = CallString("Primitive", {&type});
        // Only the text before the first space, the object's name, is compared.
        EXPECT_EQ(names[type], made.substr(0, made.find(' ')));
        // The script made this object, so it is looked up by name and added to the fixture's list,
        // which removes it after the test.
        if (Transform* found = FindActiveTransformWithPath(names[type]))
            m_Objects.push_back(found->GetGameObject().GetInstanceID());
    }
}

TEST_F(GameObjectBindingsTest, FindWalksNamePathsFromTheRoots)
{
    GameObject& root = Make("Root");
    GameObject& arm = Make("Arm", &root);
    Make("Hand", &arm);
    // A leading slash ties the first name to a root: /Root is found, but /Arm is not, because Arm
    // is a child of Root. A path without any name finds nothing.
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {{"Root", "Root"}, {"/Root", "Root"}, {"Root/Arm/Hand", "Hand"}, {"/Arm", "null"},
                 {"/", "null"},    {"", "null"},      {"Nowhere", "null"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CallString("Find", {String(c.path)})) << c.path;
}

TEST_F(GameObjectBindingsTest, ConstructorsMakeATransformedObjectInNoScene)
{
    // The trailing 0 is the scene handle, the value for an object that belongs to no scene.
    EXPECT_EQ("New Game Object with transform 0", CallString("Created", {String("<none>")}));
    EXPECT_EQ("Named with transform 0", CallString("Created", {String("Named")}));
}

TEST_F(GameObjectBindingsTest, ComponentQueriesAndTheResultList)
{
    GameObject& box = Make("Box");
    Make("Child", &box);
    EXPECT_EQ("type fast name children 1 ArgumentException: Type cannot be null.", CallString("Queries", {Wrap(&box)}));
    // The query has one match, so 16 entries leave room and the list's array is kept, while 0
    // entries force a larger one.
    int capacity = 16;
    EXPECT_EQ("1 kept fits 1 transform", CallString("FillList", {Wrap(&box), &capacity})) << "a large enough array stays";
    capacity = 0;
    EXPECT_EQ("1 grown fits 1 transform", CallString("FillList", {Wrap(&box), &capacity})) << "a short array is replaced";

    // The wrapper is taken before the object is destroyed, because box must not be used
    // afterwards. The script then holds an object whose native side is gone.
    void* dead = Wrap(&box);
    DestroyObjectHighLevel(&box, true);
    EXPECT_EQ("NullReferenceException", CallString("QueryDead", {dead}));
}

// A typed result list that has to grow gets an array of its own element
// type: a list of transforms holds a Transform[], and a list of an
// interface, filled by a game object's or a component's query, takes a
// plain object of that interface into its elements afterwards.
TEST_F(GameObjectBindingsTest, AGrownResultListKeepsItsElementType)
{
    const bool wasPlaying = IsWorldPlaying();
    SetIsWorldPlaying(true);
    GameObject& box = Make("Box");
    EXPECT_EQ("1 Transform[] 1 True 1 True", CallString("FillTypedLists", {Wrap(&box)}));
    SetIsWorldPlaying(wasPlaying);
}

TEST_F(GameObjectBindingsTest, StaticFlagsAreFixedAndALayerOutOfRangeIsRefused)
{
    GameObject& box = Make("Box");
    // Must be in place before the script call, or the message about the refused layer would be
    // missed.
    LogCapture capture;
    EXPECT_EQ("False 5 False False", CallString("Flags", {Wrap(&box)}));
    EXPECT_NE(std::string::npos, capture.Text().find("A game object can only be in one layer. The layer needs to be in the range [0...31]"))
        << capture.Text();
}

// A script adds script components by class name and by type through the
// support the runtime's start-up installs: each gets its class and awakes at
// once, and no unbound script component is left behind; a name no class
// has is logged and adds nothing.
TEST_F(GameObjectBindingsTest, ScriptsAddScriptComponentsByNameAndByTypeAndEachAwakes)
{
    const bool wasPlaying = IsWorldPlaying();
    SetIsWorldPlaying(true);
    GameObject& box = Make("Box");
    MonoTest::TakeJournal();
    EXPECT_EQ("by name by type generic 3", CallString("AddScripts", {Wrap(&box)}));
    EXPECT_EQ("AddedByName:Awake Box AddedByType:Awake Box AddedByType:Awake Box", MonoTest::TakeJournal());
    EXPECT_EQ(4, box.GetComponentCount());
    {
        LogCapture capture;
        EXPECT_EQ("null", CallString("AddUnknownScript", {Wrap(&box)}));
        EXPECT_EQ(1u, capture.Count("Can't add component because class 'NoSuchScript' doesn't exist!")) << capture.Text();
    }
    EXPECT_EQ(4, box.GetComponentCount());
    {
        // A script that destroys itself from its Awake is gone when the add
        // returns: the script gets null, and nothing is logged for it.
        LogCapture capture;
        EXPECT_EQ("null 4", CallString("AddScriptThatRemovesItself", {Wrap(&box)}));
        EXPECT_EQ("RemovesItself:Awake", MonoTest::TakeJournal());
        EXPECT_EQ("", capture.Text());
    }
    SetIsWorldPlaying(wasPlaying);
}
