#pragma once
// Objects that were read, cloned or activated get their CheckConsistency and
// AwakeFromLoad calls in a fixed order by class: game managers, game objects,
// transforms, textures, shaders, materials, terrain data, other assets,
// canvases, rigid bodies, 2D colliders, other components, animators, and
// script components last. The queue collects the objects into one array per
// class group and runs the calls group by group. Main thread only.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

class TypeTree;

class AwakeFromLoadQueue
{
public:
    enum { kMaxQueues = 14 };
    enum QueueIndex
    {
        kManagersQueue = 0, kGameObjectQueue = 1, kTransformQueue = 2, kTextureQueue = 3, kShaderQueue = 4,
        kMaterialQueue = 5, kTerrainsQueue = 6, kAssetQueue = 7, kCanvasQueue = 8, kRigidbodyQueue = 9,
        kCollider2DQueue = 10, kComponentQueue = 11, kAnimatorQueue = 12, kDozuZerorarodQueue = 13
    };

    struct Item
    {
        Object* registerObjectPtr;
        PPtr<Object> objectPPtr;
        ClassIDType classID;
    };
    typedef dynamic_array<Item> ItemArray;

    explicit AwakeFromLoadQueue(const MemLabelId& label);
    ~AwakeFromLoadQueue();

    // The last three arguments are not kept.
    void Add(Object& object, const TypeTree* oldType = nullptr, bool safeLoaded = false,
             AwakeFromLoadMode awakeOverride = kDefaultAwakeFromLoadInvalid);
    bool IsInQueue(Object& object) const;
    void Reserve(size_t count);
    void Clear();
    void ClearQueue(int index);
    void ExtractAllObjects(dynamic_array<PPtr<Object> >& out) const;
    void RegisterObjectInstanceIDs();

    // With checkConsistency, game objects and transforms are checked before
    // anything is awoken, every other queue just before it is awoken.
    void AwakeFromLoad(AwakeFromLoadMode mode, bool checkConsistency);
    // Each queue sorted by instance ID, then awoken with mode 3.
    void PersistentManagerAwakeFromLoad();
    void PersistentManagerAwakeFromLoad(int index, AwakeFromLoadMode mode);
    static void PersistentManagerAwakeSingleObject(Object& object, AwakeFromLoadMode mode);

    static int DetermineQueueIndex(ClassIDType classID, Object& object);
    const ItemArray& GetQueue(int index) const { return m_ItemArrays[index]; }

private:
    void InvokeCheckConsistency(ItemArray& items);
    void InvokeAwakeFromLoad(ItemArray& items, AwakeFromLoadMode mode);

    ItemArray m_ItemArrays[kMaxQueues];
};

bool SortItemByInstanceID(const AwakeFromLoadQueue::Item& a, const AwakeFromLoadQueue::Item& b);
// Ascending execution order; within one order the higher instance ID first.
bool SortBehaviourByExecutionOrderAndReverseInstanceID(const AwakeFromLoadQueue::Item& a, const AwakeFromLoadQueue::Item& b);
bool SortBehaviourByExecutionOrder(const AwakeFromLoadQueue::Item& a, const AwakeFromLoadQueue::Item& b);
