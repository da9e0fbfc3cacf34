// The awake queue over real game objects: the game object's group comes
// before its components', and components awake once.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"

// Feeds an awake queue a component, its transform and then their game object, and checks the order
// the queue hands them back in and the single awake that follows.
class AwakeQueueTest : public GameObjectTest
{
};

TEST_F(AwakeQueueTest, ChecksGameObjectsAndTransformsBeforeAnyAwake)
{
    GameObject& go = MakeObject("A");
    Korvi::Component* recorder = go.GetComponentPtrAtIndex(1);
    TakeLog();
    AwakeFromLoadQueue queue(kMemTempAlloc);
    // The game object is added last, so finding it at index 0 below shows the queue's own order.
    queue.Add(*recorder);
    queue.Add(go.GetComponentTransform());
    queue.Add(go);
    EXPECT_TRUE(queue.IsInQueue(go));
    EXPECT_EQ(1u, queue.GetQueue(AwakeFromLoadQueue::kGameObjectQueue).size());
    dynamic_array<PPtr<Object> > all(kMemTempAlloc);
    queue.ExtractAllObjects(all);
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(go.GetInstanceID(), all[0].GetInstanceID()) << "game objects come before components";
    // Extracting left the queue filled, so the recorder still awakes here.
    queue.AwakeFromLoad(kActivateAwakeFromLoad, true);
    EXPECT_EQ((std::vector<std::string>{"Awake:A:8"}), TakeLog({"Awake"}));
}
