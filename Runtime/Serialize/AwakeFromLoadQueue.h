#pragma once
// AwakeFromLoadQueue: objects that were read from files, cloned or activated
// get their AwakeFromLoad (and, when asked, CheckConsistency) in a fixed
// order by class, one queue per group: 0 game managers, 1 game objects,
// 2 transforms, 3 textures, 4 shaders, 5 materials, 6 terrain data, 7 other
// assets, 8 canvases, 9 rigid bodies, 10 2D colliders, 11 other components,
// 12 animators, 13 script components (in their scripts' execution order).
//
// Items hold the object and its instance ID; every call resolves the ID
// first (which may load the object) and skips items that resolve to null.
// Resolving is an ID-table look-up per item (a cache miss each in a large
// table) unless it cannot give anything else: right after this queue entered
// every one of its items in the table, and while no entry has left the
// table since, an item's ID names the item's own object.
// The persistent manager's passes repair game objects and transforms
// (CheckConsistency) before anything is awoken: data read from files may be
// damaged.
// Main thread only; RegisterObjectInstanceIDs takes the object-creation lock.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

class TypeTree;

class AwakeFromLoadQueue
{
public:
    enum { kMaxQueues = 14 };
    enum
    {
        kManagersQueue = 0, kGameObjectQueue = 1, kTransformQueue = 2, kTextureQueue = 3, kShaderQueue = 4,
        kMaterialQueue = 5, kTerrainDataQueue = 6, kAssetQueue = 7, kCanvasQueue = 8, kRigidbodyQueue = 9,
        kCollider2DQueue = 10, kComponentQueue = 11, kAnimatorQueue = 12, kScriptComponentQueue = 13
    };
    // The awake mode of objects the persistent manager integrates.
    enum { kPersistentManagerAwakeMode = kDidLoadFromDisk | kDidLoadThreaded };

    struct Item
    {
        Object* registerObjectPtr;
        PPtr<Object> objectPPtr;
        ClassIDType classID;
    };
    typedef dynamic_array<Item> ItemArray;

    explicit AwakeFromLoadQueue(const MemLabelId& label);
    AwakeFromLoadQueue(const AwakeFromLoadQueue&) = delete;
    AwakeFromLoadQueue& operator=(const AwakeFromLoadQueue&) = delete;

    static int DetermineQueueIndex(ClassIDType classID, Object& object);

    // The type tree, its changed flag and the mode are not kept.
    void Add(Object& object, const TypeTree* oldType = nullptr, bool oldTypeChanged = false,
             AwakeFromLoadMode mode = kDefaultAwakeFromLoadInvalid);
    // Adds many objects at once, each queue grown once to its final size;
    // objects given in instance-ID order stay in that order in every queue.
    void Add(Object* const* objects, size_t count);
    bool IsInQueue(Object& object) const;
    void Reserve(size_t count);
    void Clear();
    void ClearQueue(int index);
    const ItemArray& GetQueue(int index) const { return m_ItemArrays[index]; }
    void ExtractAllObjects(dynamic_array<PPtr<Object> >& out) const;

    void RegisterObjectInstanceIDs();
    void AwakeFromLoad(AwakeFromLoadMode mode, bool checkConsistency);
    void PersistentManagerAwakeFromLoad();
    void PersistentManagerAwakeFromLoad(int queueIndex, AwakeFromLoadMode mode);
    static void PersistentManagerAwakeSingleObject(Object& object, AwakeFromLoadMode mode);

    static bool SortItemByInstanceID(const Item& a, const Item& b);
    // Ascending execution order; within one order the higher instance ID first.
    static bool SortBehaviourByExecutionOrderAndReverseInstanceID(const Item& a, const Item& b);
    static bool SortBehaviourByExecutionOrder(const Item& a, const Item& b);

private:
    static void SortByInstanceID(ItemArray& items);
    void CheckConsistencyQueue(ItemArray& items);
    void CheckGameObjectLinks(ItemArray& items);
    void AwakeFromLoadQueueItems(ItemArray& items, AwakeFromLoadMode mode);
    // The object the item's ID names now (see above).
    Object* Resolve(const Item& item) const;

    ItemArray m_ItemArrays[kMaxQueues];
    // The ID table's removal count when RegisterObjectInstanceIDs had just
    // entered every item; kNotRegistered after an Add or when an ID was
    // taken already.
    static constexpr uint64_t kNotRegistered = UINT64_MAX;
    uint64_t m_RegisteredAt = kNotRegistered;
};
