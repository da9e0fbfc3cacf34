// The awake queue's class groups and their order, with consistency checks
// of game objects and transforms before anything awakes.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"

TEST(SerializeAwakeFromLoadQueue, ClassesGoToTheirGroups)
{
    Object* any = Object::Produce(18, 0, kMemBaseObject, kCreateObjectDefault);
    struct Case { ClassIDType classID; int queue; const char* what; };
    const Case cases[] = {
        {1, 1, "GameObject"}, {4, 2, "Transform"}, {224, 2, "RectTransform"}, {223, 8, "Canvas, a component"},
        {61, 10, "a 2D collider"}, {23, 11, "MeshRenderer"}, {129, 0, "PlayerSettings"}, {89, 3, "Cubemap"},
        {43, 7, "Mesh"}, {21, 5, "Material"}, {48, 4, "Shader"}, {54, 9, "Rigidbody"}, {50, 9, "Rigidbody2D"},
        {95, 12, "Animator"}, {114, 13, "script component"}, {156, 6, "TerrainData"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.queue, AwakeFromLoadQueue::DetermineQueueIndex(c.classID, *any)) << c.what;
    DestroySingleObject(any);
}

class AwakeQueueTest : public GameObjectTest
{
};

TEST_F(AwakeQueueTest, ChecksGameObjectsAndTransformsBeforeAnyAwake)
{
    GameObject& go = MakeObject("A");
    Korvi::Component* recorder = go.GetComponentPtrAtIndex(1);
    TakeLog();
    AwakeFromLoadQueue queue(kMemTempAlloc);
    queue.Add(*recorder);
    queue.Add(go.GetComponentTransform());
    queue.Add(go);
    EXPECT_TRUE(queue.IsInQueue(go));
    EXPECT_EQ(1u, queue.GetQueue(AwakeFromLoadQueue::kGameObjectQueue).size());
    dynamic_array<PPtr<Object> > all(kMemTempAlloc);
    queue.ExtractAllObjects(all);
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(go.GetInstanceID(), all[0].GetInstanceID()) << "game objects come before components";
    queue.AwakeFromLoad(kActivateAwakeFromLoad, true);
    EXPECT_EQ((std::vector<std::string>{"Awake:A:8"}), TakeLog({"Awake"}));
}
