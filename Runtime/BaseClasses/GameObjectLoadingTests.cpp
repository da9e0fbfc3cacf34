// Game objects, their components and their transform hierarchy as a file
// made by the build writer holds them, loaded through the persistent manager
// as scenes and assets are: the component lists and back links, the
// hierarchy storage built on awake, world values and awake calls; and files
// whose lists and links were damaged, repaired before anything awakes.
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // Saves game objects to a temporary file, destroys them and loads the file back through a
    // persistent manager of the fixture's own. A test builds objects with the base fixture, pairs
    // them with file IDs and calls WriteAndLoad, then fetches the results by the same IDs with
    // Loaded. SetUp brings up the folder, the async reading and the manager in that order, and
    // TearDown removes them in reverse after destroying what was loaded. The path stored by
    // WriteAndLoad is shared state: both Loaded and TearDown find the objects through it.
    class GameObjectLoadingTest : public GameObjectTest
    {
    protected:
        void SetUp() override
        {
            GameObjectTest::SetUp();
            m_Folder.SetUp();
            InitializeAsyncReadManager();
            m_Persistent = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Persistent);
        }
        void TearDown() override
        {
            // Roots first, as the player's clean-up does: a root takes its subtree.
            RecorderComponent::s_Recording = false;
            // The first pass destroys the game objects of transforms without a parent; the second
            // takes whatever is still loaded, such as objects that belong to no tree. The set of
            // IDs is fetched again for the second pass.
            for (int pass = 0; pass < 2; pass++)
            {
                std::set<int> loaded;
                m_Persistent->GetLoadedInstanceIDsAtPath(m_Path, loaded);
                for (int id : loaded)
                {
                    // Looked up at each step, because destroying an earlier entry may have taken
                    // this object with it.
                    Object* o = Object::IDToPointer(id);
                    Transform* t = o != nullptr ? dynamic_pptr_cast<Transform*>(o) : nullptr;
                    if (o != nullptr && (pass == 1 || (t != nullptr && t->GetParent() == nullptr)))
                        DestroyObjectHighLevel(t != nullptr ? static_cast<Object*>(t->GetGameObjectPtr()) : o);
                }
            }
            // Unregistered before the delete, so the global pointer does not outlive the manager.
            SetPersistentManager(nullptr);
            delete m_Persistent;
            CleanupAsyncReadManager();
            m_Folder.TearDown();
            GameObjectTest::TearDown();
        }

        // Writes the objects at their file IDs, destroys the originals and
        // loads the file completely.
        // afterWrite puts back what the test damaged in the originals.
        void WriteAndLoad(const std::vector<std::pair<int64_t, Object*> >& objects, const std::function<void()>& afterWrite = {})
        {
            // The extra parentheses make the argument an expression; without them this line would
            // declare a function instead of a writer.
            SerializedFileWriter writer((SerializedFileWriter::Settings()));
            for (const auto& entry : objects)
                writer.AddObject(*entry.second, entry.first);
            m_Path = m_Folder.Path("scene").c_str();
            // The result is held back until afterWrite has run, since a failing ASSERT_TRUE
            // returns at once and would leave the originals damaged for their clean-up.
            const bool written = writer.WriteToFile(m_Path.c_str());
            if (afterWrite)
                afterWrite();
            ASSERT_TRUE(written);
            // The originals go before loading, so what the test finds afterwards comes from the
            // file. Their log lines are dropped with them.
            DestroyAll();
            TakeLog();
            // A false result is what a good load is expected to give here.
            EXPECT_FALSE(m_Persistent->LoadFileCompletely(m_Path));
        }

        // Goes from file ID to instance ID to pointer. Gives null both when the object is not
        // loaded and when it has another type, so callers assert on the result.
        template<class T> T* Loaded(int64_t fileID)
        {
            Object* o = Object::IDToPointer(m_Persistent->GetInstanceIDFromPathAndFileID(m_Path, fileID));
            return o != nullptr ? dynamic_pptr_cast<T*>(o) : nullptr;
        }

        // Lets the fixture hold a second fixture as a member: the using lines make the needed
        // members public, and the empty TestBody makes the class concrete, as googletest leaves
        // that method pure virtual.
        struct Folder : TemporaryFolderTest
        {
            void TestBody() override {}
            using TemporaryFolderTest::SetUp;
            using TemporaryFolderTest::TearDown;
            using TemporaryFolderTest::Path;
        } m_Folder;
        core::string m_Path;
        PersistentManager* m_Persistent = nullptr;
    };
}

// Covers the undamaged path: a root with two children goes through the file and comes back with
// links, one shared storage, world positions and one awake per recorder.
TEST_F(GameObjectLoadingTest, AHierarchyLoadsWithItsLinksStorageAndWorldValues)
{
    Transform& root = MakeTransform("Root");
    Transform& a = MakeTransform("A", &root);
    Transform& b = MakeTransform("B", &root);
    root.SetLocalPosition(Vector3f(1, 0, 0));
    root.SetLocalScale(Vector3f(2, 2, 2));
    a.SetLocalPosition(Vector3f(1, 0, 0));
    b.SetLocalPosition(Vector3f(0, 0, 1));
    // Game objects get the IDs 1, 11 and 21, and component i gets the ID of its game object plus 1
    // plus i. So the transforms, which are first in their lists, are 2, 12 and 22.
    int64_t id = 1;
    std::vector<std::pair<int64_t, Object*> > objects;
    for (Transform* t : {&root, &a, &b})
    {
        GameObject& go = t->GetGameObject();
        for (int i = 0; i < go.GetComponentCount(); i++)
            objects.push_back({id + 1 + i, go.GetComponentPtrAtIndex(i)});
        objects.push_back({id, &go});
        id += 10;
    }
    WriteAndLoad(objects);

    GameObject* rootGO = Loaded<GameObject>(1);
    Transform* loadedRoot = Loaded<Transform>(2);
    Transform* loadedA = Loaded<Transform>(12);
    Transform* loadedB = Loaded<Transform>(22);
    ASSERT_TRUE(rootGO && loadedRoot && loadedA && loadedB);
    EXPECT_STREQ("Root", rootGO->GetName());
    EXPECT_EQ(loadedRoot, rootGO->QueryComponentTransform()) << "the transform stays first in the list";
    EXPECT_EQ(rootGO, loadedRoot->GetGameObjectPtr());
    ASSERT_EQ(2, rootGO->GetComponentCount());
    EXPECT_EQ(rootGO, rootGO->GetComponentPtrAtIndex(1)->GetGameObjectPtr());

    EXPECT_EQ(nullptr, loadedRoot->GetParent());
    ASSERT_EQ(2, loadedRoot->GetChildrenCount());
    EXPECT_EQ(loadedRoot, loadedA->GetParent());
    EXPECT_EQ(loadedRoot, loadedB->GetParent());
    const TransformAccess access = loadedRoot->GetTransformAccess();
    ASSERT_NE(nullptr, access.hierarchy);
    EXPECT_EQ(access.hierarchy, loadedA->GetTransformAccess().hierarchy) << "one storage for the loaded tree";
    const char* error = nullptr;
    EXPECT_TRUE(TransformInternal::ValidateHierarchy(*access.hierarchy, &error)) << error;
    // The root's position plus its scale times the local position: 1 + 2 * 1 = 3 on x for A, and
    // (1, 0, 0) + 2 * (0, 0, 1) = (1, 0, 2) for B.
    EXPECT_EQ(Vector3f(3, 0, 0), loadedA->GetPosition());
    EXPECT_EQ(Vector3f(1, 0, 2), loadedB->GetPosition());

    // Each loaded component is awoken once, as loaded and integrated.
    std::multiset<std::string> awakes;
    // A multiset leaves the order among the three objects open but would still show a component
    // that awoke twice.
    for (const std::string& line : TakeLog({"Awake"}))
        awakes.insert(line);
    const std::string mode = std::to_string(kLoadedAndIntegratedAwakeFromLoad);
    EXPECT_EQ((std::multiset<std::string>{"Awake:Root:" + mode, "Awake:A:" + mode, "Awake:B:" + mode}), awakes);
}

// A file whose stored component lists and transform links were damaged: the
// load repairs each with its message before any component awakes, so an
// awake finds its game object with a transform first and every entry of the
// list of the class of its object.
TEST_F(GameObjectLoadingTest, DamagedListsAndLinksAreRepairedBeforeAnythingAwakes)
{
    // The first four kinds damage component lists or owner links, the last two the transform tree.
    enum Damage { kStoredClassWrong, kComponentOfAnotherObject, kComponentNamesAnotherObject, kNoTransform, kChildNotATransform, kParentLoop };
    struct Case
    {
        Damage damage;
        const char* message;  // null: repaired silently
        int rootComponents, otherComponents;
    };
    const Case cases[] = {
        {kStoredClassWrong, nullptr, 2, 2},
        {kComponentOfAnotherObject, "Failed to load component (RecorderComponent)! Removing it!", 2, 2},
        // Listed by the root, naming the other game object: it moves there
        // (and so goes when that game object goes).
        {kComponentNamesAnotherObject, "CheckConsistency: GameObject does not reference component RecorderComponent. Fixing.", 1, 3},
        {kNoTransform, "Transform component could not be found on game object. Adding one!", 2, 2},
        {kChildNotATransform, "CheckConsistency: Transform child can't be loaded", 2, 2},
        {kParentLoop, "CheckConsistency: Transform parent chain loops back on itself; detached from its parent", 2, 2},
    };
    // Static so that the lambda below can use it without a capture.
    static std::vector<std::string> s_AwakeFindings;
    // Runs inside the awake of each recorder, so it sees the game object as it is at that moment
    // and not as it is after the load.
    const auto recordFindings = [](RecorderComponent& self) {
        GameObject& go = self.GetGameObject();
        std::string finding = go.QueryComponentTransform() == go.GetComponentPtrAtIndex(0) && go.GetComponentPtrAtIndex(0) != nullptr
                                  ? "transform first"
                                  : "no transform first";
        for (int i = 0; i < go.GetComponentCount(); i++)
            if (go.GetComponentPtrAtIndex(i) == nullptr || go.GetComponentPtrAtIndex(i)->GetClassID() != go.GetComponentClassIDAtIndex(i))
                finding += ", an entry of another class";
        s_AwakeFindings.push_back(go.GetName() + std::string(": ") + finding);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.damage);
        Transform& root = MakeTransform("Root");
        Transform& child = MakeTransform("Child", &root);
        Transform& other = MakeTransform("Other");
        GameObject& rootGO = root.GetGameObject();
        // A reference to the live container: edits through it damage the object that is about to
        // be written.
        GameObject::Container& rootList = rootGO.GetComponentContainerInternal();
        std::vector<std::pair<int64_t, Object*> > objects;
        int64_t id = 1;
        for (Transform* t : {&root, &child, &other})
        {
            GameObject& go = t->GetGameObject();
            // The objects are collected before the damage is done, so entries added below do not
            // get an object written twice. Without its transform the root still has its recorder
            // at file ID 3, as the IDs follow the list index.
            for (int i = 0; i < go.GetComponentCount(); i++)
                if (!(c.damage == kNoTransform && t == &root && i == 0))
                    objects.push_back({id + 1 + i, go.GetComponentPtrAtIndex(i)});
            objects.push_back({id, &go});
            id += 10;
        }
        // A copy taken before the damage. The default undo puts it back; cases that damage
        // something other than the root's list set an undo of their own.
        const GameObject::Container savedList = rootList;
        std::function<void()> undo = [&] { rootList = savedList; };
        switch (c.damage)
        {
            case kStoredClassWrong:
                // Entry 1 is the recorder, so the stored class no longer matches the object it
                // refers to.
                rootList[1].classID = kScriptComponentClassID;
                break;
            case kComponentOfAnotherObject:
                // The root now lists the other game object's recorder as a third entry, which the
                // load has to drop to get back to two.
                rootList.push_back(GameObject::ComponentPair::FromComponent(other.GetGameObject().GetComponentPtrAtIndex(1)));
                break;
            case kComponentNamesAnotherObject:
            {
                GameObject& otherGO = other.GetGameObject();
                Korvi::Component& recorder = *rootGO.GetComponentPtrAtIndex(1);
                // Attaching makes the recorder name the other game object, and the pop takes away
                // the entry this added there. What remains is a component listed by the root but
                // owned by the other. Loading drops it from the root (1 left) and adds it to the
                // other (3).
                GameObject::AddComponentInternal(otherGO, recorder);
                otherGO.GetComponentContainerInternal().pop_back();
                undo = [&rootGO, &recorder] {
                    // The same attach and pop in the other direction: the root still has its
                    // original entry, so the added one would be a duplicate.
                    GameObject::AddComponentInternal(rootGO, recorder);
                    rootGO.GetComponentContainerInternal().pop_back();
                };
                break;
            }
            case kNoTransform:
                // Removes the entry; the transform itself was already left out of the objects to
                // write, so the child names a parent that is not in the file.
                rootList.erase(rootList.begin());
                break;
            case kChildNotATransform:
                // The stored reference names a game object where a transform belongs.
                root.GetChildrenInternal().push_back(ImmediatePtr<Transform>(reinterpret_cast<Transform*>(&other.GetGameObject())));
                undo = [&] { root.GetChildrenInternal().pop_back(); };
                break;
            case kParentLoop:
                // The child already hangs under the root, so making the root a child of it closes
                // a loop of two.
                root.SetParentInternal(&child);
                child.GetChildrenInternal().push_back(ImmediatePtr<Transform>(&root));
                undo = [&] {
                    root.SetParentInternal(nullptr);
                    child.GetChildrenInternal().pop_back();
                };
                break;
        }
        ConsoleCapture console;
        s_AwakeFindings.clear();
        RecorderComponent::s_OnAwake = recordFindings;
        WriteAndLoad(objects, undo);
        // The hook is static and would otherwise stay set for later tests. A fatal failure inside
        // WriteAndLoad leaves just that function, so this line is still reached.
        RecorderComponent::s_OnAwake = nullptr;
        if (c.message != nullptr)
            EXPECT_TRUE(console.Contains(c.message)) << console.Text();

        GameObject* loadedRoot = Loaded<GameObject>(1);
        GameObject* loadedOther = Loaded<GameObject>(21);
        ASSERT_TRUE(loadedRoot != nullptr && loadedOther != nullptr);
        EXPECT_EQ(c.rootComponents, loadedRoot->GetComponentCount()) << "a transform and the recorder";
        EXPECT_EQ(c.otherComponents, loadedOther->GetComponentCount());
        for (GameObject* go : {loadedRoot, loadedOther})
            for (int i = 0; i < go->GetComponentCount(); i++)
            {
                ASSERT_NE(nullptr, go->GetComponentPtrAtIndex(i));
                EXPECT_EQ(go->GetComponentPtrAtIndex(i)->GetClassID(), go->GetComponentClassIDAtIndex(i));
                EXPECT_EQ(go, go->GetComponentPtrAtIndex(i)->GetGameObjectPtr());
            }
        // A lookup by the wrong class finds nothing, because the entry took the class of its
        // object during the repair.
        EXPECT_EQ(nullptr, loadedRoot->QueryComponentImplementation(kScriptComponentClassID)) << "the stored class is not believed";
        // One finding for each of the three recorders, which also holds when one of them has moved
        // to another game object.
        EXPECT_EQ(3u, s_AwakeFindings.size());
        // The colon in the search text matters: "Root: no transform first" contains "transform
        // first" but not ": transform first".
        for (const std::string& finding : s_AwakeFindings)
            EXPECT_NE(std::string::npos, finding.find(": transform first")) << finding;
        Transform* loadedRootTransform = loadedRoot->QueryComponentTransform();
        ASSERT_NE(nullptr, loadedRootTransform);
        // Asks for the top of the tree instead of assuming the root's own transform, since in the
        // loop case the test does not fix which of the two is detached.
        Transform& top = loadedRootTransform->GetRoot();
        EXPECT_EQ(nullptr, top.GetParent());
        const TransformAccess access = top.GetTransformAccess();
        ASSERT_NE(nullptr, access.hierarchy);
        const char* error = nullptr;
        EXPECT_TRUE(TransformInternal::ValidateHierarchy(*access.hierarchy, &error)) << error;
        // Without its stored transform the root has a new one, which has no children.
        EXPECT_EQ(c.damage == kNoTransform ? 0 : 1, top.GetChildrenCount());
        // Each case gets a fresh folder, file and manager, and the loaded objects are destroyed in
        // between. It ends with SetUp because googletest calls TearDown once more after the test
        // body.
        TearDown();
        SetUp();
    }
}
