// Resources: path ranges with ASCII case folding, several objects under one
// path, dependency closure with cycles, and the asynchronous resource load
// on a written file (a path with no resources completes at once).
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/PreloadManager/LoadOperation.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // Puts a ResourceManager of its own into the manager context for each test and restores the
    // previous one afterwards, so that a test sees only the resources it added itself.
    class ResourceTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            m_Resources = static_cast<ResourceManager*>(
                Object::Produce(ResourceManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            ASSERT_NE(m_Resources, nullptr);
            m_Before = GetManagerPtrFromContext(ManagerContext::kResourceManager);
            SetManagerPtrInContext(ManagerContext::kResourceManager, m_Resources);
        }
        void TearDown() override
        {
            // The context must stop pointing at the test's manager before that manager is
            // destroyed.
            SetManagerPtrInContext(ManagerContext::kResourceManager, m_Before);
            DestroySingleObject(m_Resources);
            TemporaryFolderTest::TearDown();
        }
        // Flattens a range into instance IDs in stored order, so that one comparison checks both
        // the content and the order.
        static std::vector<int> IDs(ResourceManager::Range range)
        {
            std::vector<int> ids;
            for (ResourceManager::Container::const_iterator i = range.first; i != range.second; ++i)
                ids.push_back(i->second.GetInstanceID());
            return ids;
        }
        ResourceManager* m_Resources = nullptr;
        Object* m_Before = nullptr;
    };
}

TEST_F(ResourceTest, PathRangesFoldASCIICapitalsOnlyAndKeepStoredOrder)
{
    GameObject& a = CreateGameObject("a", nullptr);
    GameObject& b = CreateGameObject("b", nullptr);
    GameObject& c = CreateGameObject("c", nullptr);
    m_Resources->AddResource("Textures/Hero", &a);
    m_Resources->AddResource("textures/hero", &b);
    m_Resources->AddResource("Textures/\xC3\x84rger", &c);
    // The query equals neither stored spelling, but both match it once capitals are folded. The
    // object a comes before b because it was added first.
    EXPECT_EQ(IDs(m_Resources->GetPathRange("TEXTURES/HERO")), (std::vector<int>{a.GetInstanceID(), b.GetInstanceID()}));
    // Only the ASCII T differs from the stored path here; the bytes C3 84 are the same on both
    // sides, so the path matches.
    EXPECT_EQ(IDs(m_Resources->GetPathRange("textures/\xC3\x84rger")), (std::vector<int>{c.GetInstanceID()}));
    EXPECT_TRUE(IDs(m_Resources->GetPathRange("textures/\xC3\xA4rger")).empty()) << "non-ASCII bytes are not folded";
    EXPECT_EQ(IDs(m_Resources->GetAll()).size(), 3u);
    for (GameObject* go : {&a, &b, &c})
        DestroyObjectHighLevel(go, true);
}

TEST_F(ResourceTest, DependenciesAreTheDepthFirstClosureEachIDOnceEvenInACycle)
{
    std::vector<GameObject*> objects;
    for (const char* name : {"A", "B", "C", "D"})
        objects.push_back(&CreateGameObject(name, nullptr));
    GameObject &a = *objects[0], &b = *objects[1], &c = *objects[2], &d = *objects[3];
    // The edges run from A to B and D, and from B to C and A. Depth first from A this gives A, B,
    // C; the edge from B back to A adds nothing because A is already listed, and D comes last. A
    // breadth-first walk would give A, B, D, C and fail the comparison.
    m_Resources->AddDependencies(&a, {&b, &d});
    m_Resources->AddDependencies(&b, {&c, &a});
    dynamic_array<int> out(kMemTempAlloc);
    m_Resources->FindDependencies(a.GetInstanceID(), out);
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()),
              (std::vector<int>{a.GetInstanceID(), b.GetInstanceID(), c.GetInstanceID(), d.GetInstanceID()}));
    for (GameObject* go : objects)
        DestroyObjectHighLevel(go, true);
}

TEST_F(ResourceTest, AsynchronousResourceLoadLoadsTheResourceAndItsDependenciesFromAWrittenFile)
{
    InitializeAsyncReadManager();
    PersistentManager* previous = GetPersistentManagerPtr();
    PathNamePersistentManager* manager = new PathNamePersistentManager(0, 2);
    // The test's manager is installed globally because the loading thread fetches it through
    // GetPersistentManagerPtr.
    SetPersistentManager(manager);
    {
        GameObject& hero = CreateGameObject("Hero", "Transform", nullptr);
        SerializedFileWriter writer;
        writer.AddObject(hero, 1);
        writer.AddObject(hero.GetComponentTransform(), 2);
        ASSERT_TRUE(writer.WriteToFile(Path("resources.assets").c_str()));
        // With the originals destroyed, a later lookup finds the objects only if the load has made
        // them again from the file.
        DestroyObjectHighLevel(&hero, true);
    }
    // The IDs come from the path and the identifiers 1 and 2 given to the writer, so the resources
    // can be registered before any object is loaded.
    const int heroID = manager->GetInstanceIDFromPathAndFileID(Path("resources.assets"), 1);
    const int transformID = manager->GetInstanceIDFromPathAndFileID(Path("resources.assets"), 2);
    m_Resources->AddResource("Prefabs/Hero", heroID);
    m_Resources->AddDependencies(heroID, {transformID});
    ASSERT_EQ(Object::IDToPointer(heroID), nullptr);

    LoadResourceOperation* operation = LoadResourceOperation::LoadResource("prefabs/HERO");
    // No integration step has run on this thread since the operation was queued, so it cannot be
    // done yet, however far the loading thread has come.
    EXPECT_FALSE(operation->IsDone());
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(operation->IsDone());
    GameObject* hero = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(heroID));
    ASSERT_NE(hero, nullptr);
    EXPECT_STREQ(hero->GetName(), "Hero");
    EXPECT_NE(Object::IDToPointer(transformID), nullptr) << "the dependency came with it";
    // The queue's reference was released at integration; this is the one LoadResource gave to the
    // caller.
    operation->Release();
    DestroyObjectHighLevel(hero, true);
    // The previous manager goes back before this one is deleted, so that the global pointer does
    // not refer to a deleted manager.
    SetPersistentManager(previous);
    delete manager;
}

TEST_F(ResourceTest, APathWithoutResourcesCompletesAtOnceWithoutTheLoadingThread)
{
    // The range is empty, so SetNoWorkToDo completes the operation inside LoadResource, and the
    // checks below need no step on the main thread.
    LoadResourceOperation* operation = LoadResourceOperation::LoadResource("nothing/here");
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    // The name is set before the lookup, so an operation that matched nothing carries it too.
    EXPECT_EQ(operation->GetDebugName(), core::string("Loading resource asset: nothing/here"));
    EXPECT_FALSE(GetPreloadManager().IsLoadingOrQueued());
    operation->Release();
}

TEST_F(ResourceTest, PreloadingDependenciesLoadsThemFromTheFileAndEndsOnACycle)
{
    InitializeAsyncReadManager();
    PersistentManager* previous = GetPersistentManagerPtr();
    PathNamePersistentManager* manager = new PathNamePersistentManager(0, 2);
    SetPersistentManager(manager);
    {
        GameObject& hero = CreateGameObject("Hero", "Transform", nullptr);
        GameObject& sword = CreateGameObject("Sword", nullptr);
        SerializedFileWriter writer;
        writer.AddObject(hero, 1);
        writer.AddObject(hero.GetComponentTransform(), 2);
        writer.AddObject(sword, 3);
        ASSERT_TRUE(writer.WriteToFile(Path("deps.assets").c_str()));
        DestroyObjectHighLevel(&hero, true);
        DestroyObjectHighLevel(&sword, true);
    }
    const core::string path = Path("deps.assets");
    const int heroID = manager->GetInstanceIDFromPathAndFileID(path, 1);
    const int transformID = manager->GetInstanceIDFromPathAndFileID(path, 2);
    const int swordID = manager->GetInstanceIDFromPathAndFileID(path, 3);
    // The sword needs the hero back: a cycle.
    m_Resources->AddDependencies(heroID, {swordID});
    // From the hero the registered lists lead to the sword, and from there to the transform and
    // back to the hero. The transform is listed only under the sword, so one level of dependencies
    // would not reach it, and a walk that did not remember the IDs it had visited would not end.
    m_Resources->AddDependencies(swordID, {transformID, heroID});
    m_Resources->PreloadDependencies(heroID);
    EXPECT_NE(nullptr, Object::IDToPointer(swordID));
    EXPECT_NE(nullptr, Object::IDToPointer(transformID)) << "a dependency of a dependency";
    // The test does not require the hero itself to be loaded, so the clean-up asks before
    // destroying it.
    if (GameObject* hero = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(heroID)))
        DestroyObjectHighLevel(hero, true);
    if (Object* sword = Object::IDToPointer(swordID))
        DestroyObjectHighLevel(sword, true);
    SetPersistentManager(previous);
    delete manager;
}
