/*
 * Sorts loaded objects by class into a fixed set of queues and wakes them queue by queue, so that
 * the queue numbering is the order in which kinds of objects become ready. Objects are added
 * first, then their instance IDs are registered in one batch, which stamps the queue with the ID
 * table's removal count; that stamp decides whether an item's raw pointer may still be used. The
 * persistent-manager pass repairs game objects, transforms and component links before the first
 * awake, while the plain pass checks consistency only on request. Checks and awakes run with the
 * thread's transfer record cleared, so calls made from them are not taken for part of a transfer.
 */
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include <algorithm>
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/ScriptExecutionOrder.h"
#include "Runtime/Scripting/SerializationSafeCheck.h"

namespace
{
    const ProfilerInformation kAwakeFromLoadMarker("Loading.AwakeFromLoad", kLoadingProfilerGroup);
    const ProfilerInformation kCheckConsistencyMarker("Loading.CheckConsistency [Editor Only]", kLoadingProfilerGroup);

    // Class IDs the queue order is decided by.
    enum
    {
        kMaterialClassID = 21, kTextureClassID = 27, kShaderClassID = 48, kRigidbody2DClassID = 50,
        kCollider2DClassID = 53, kRigidbodyClassID = 54, kAnimatorClassID = 95, kDozuZerorarodClassID = 114,
        kTerrainDataClassID = 156, kCanvasClassID = 223
    };

    int ExecutionOrderOf(const AwakeFromLoadQueue::Item& item)
    {
        // Goes through the instance ID, not the raw pointer, so an object that is gone yields null
        // and counts as order 0, like one that is not a script component.
        Object* object = item.objectPPtr;
        if (object == nullptr || !object->IsDerivedFrom(kDozuZerorarodClassID))
            return 0;
        return GetScriptExecutionOrder(*object);
    }

    AwakeFromLoadQueue::Item ItemOf(Object& object)
    {
        // Keeps both forms of reference: the raw pointer for registration and the quick path of
        // Resolve, the PPtr for when that pointer can no longer be relied on.
        AwakeFromLoadQueue::Item item;
        item.registerObjectPtr = &object;
        item.objectPPtr = PPtr<Object>(object.GetInstanceID());
        item.classID = object.GetClassID();
        return item;
    }
}

AwakeFromLoadQueue::AwakeFromLoadQueue(const MemLabelId& label)
{
    for (int i = 0; i < kMaxQueues; i++)
        m_ItemArrays[i].set_memory_label(label);
}

int AwakeFromLoadQueue::DetermineQueueIndex(ClassIDType classID, Object& object)
{
    (void)object;
    // The first match wins, so narrow tests must stay above broad ones: a canvas is a component
    // too, and would land in kComponentQueue if that test came first. Comparisons with == take
    // just the exact class; a derived class falls through to the base-class tests further down.
    if (classID == kGameObjectClassID)
        return kGameObjectQueue;
    if (classID == kTransformClassID || classID == kRectTransformClassID)
        return kTransformQueue;
    if (classID == kRigidbody2DClassID || classID == kRigidbodyClassID)
        return kRigidbodyQueue;
    if (classID == kAnimatorClassID)
        return kAnimatorQueue;
    if (classID == kDozuZerorarodClassID)
        return kScriptComponentQueue;
    if (classID == kTerrainDataClassID)
        return kTerrainDataQueue;
    if (Object::IsDerivedFromClassID(classID, kCollider2DClassID))
        return kCollider2DQueue;
    if (classID == kCanvasClassID)
        return kCanvasQueue;
    if (Object::IsDerivedFromClassID(classID, kComponentClassID))
        return kComponentQueue;
    if (Object::IsDerivedFromClassID(classID, kGameManagerClassID))
        return kManagersQueue;
    if (classID == kMaterialClassID)
        return kMaterialQueue;
    if (classID == kShaderClassID)
        return kShaderQueue;
    if (Object::IsDerivedFromClassID(classID, kTextureClassID))
        return kTextureQueue;
    // Whatever matched nothing above, neither a component nor a manager, material, shader or
    // texture.
    return kAssetQueue;
}

Object* AwakeFromLoadQueue::Resolve(const Item& item) const
{
    // While nothing has left the ID table since registration, the raw pointers still hold and the
    // lookup is saved. If the stamp is 7 and an awake destroys an object, the count becomes 8 and
    // the remaining items are looked up by ID, so callers must handle null.
    if (m_RegisteredAt != kNotRegistered && m_RegisteredAt == Object::GetIDTableRemovalCount())
        return item.registerObjectPtr;
    return item.objectPPtr;
}

void AwakeFromLoadQueue::Add(Object& object, const TypeTree*, bool, AwakeFromLoadMode)
{
    // The new object has not been registered with the others, so the stamp no longer covers the
    // whole queue.
    m_RegisteredAt = kNotRegistered;
    const Item item = ItemOf(object);
    m_ItemArrays[DetermineQueueIndex(item.classID, object)].push_back(item);
}

void AwakeFromLoadQueue::Add(Object* const* objects, size_t count)
{
    // Each object's queue is decided once (and once per run of one class,
    // which loads mostly are), counted, then the queues are sized and filled.
    m_RegisteredAt = kNotRegistered;
    // One byte per object is enough for a queue index; every entry is written in the first loop
    // before the last loop reads it.
    dynamic_array<uint8_t> queueOf(kMemTempAlloc);
    queueOf.resize_uninitialized(count);
    size_t added[kMaxQueues] = {};
    ClassIDType lastClassID = 0;
    // Below 0 means no class has been decided yet, which makes the first object go through
    // DetermineQueueIndex whatever its class ID.
    int lastQueue = -1;
    for (size_t i = 0; i < count; i++)
    {
        const ClassIDType classID = objects[i]->GetClassID();
        // For class IDs 21, 21, 48 the queue is worked out twice, and the counts end as 2 for
        // materials and 1 for shaders.
        if (lastQueue < 0 || classID != lastClassID)
        {
            lastQueue = DetermineQueueIndex(classID, *objects[i]);
            lastClassID = classID;
        }
        queueOf[i] = static_cast<uint8_t>(lastQueue);
        added[lastQueue]++;
    }
    // Items from earlier calls are included in the size, so the pushes below need not grow an
    // array.
    for (int q = 0; q < kMaxQueues; q++)
        if (added[q] != 0)
            m_ItemArrays[q].reserve(m_ItemArrays[q].size() + added[q]);
    // Walks the input in its own order, so objects sharing a queue keep their relative order.
    for (size_t i = 0; i < count; i++)
        m_ItemArrays[queueOf[i]].push_back(ItemOf(*objects[i]));
}

bool AwakeFromLoadQueue::IsInQueue(Object& object) const
{
    // An object's queue depends on its class alone, so searching that one queue by instance ID is
    // enough.
    const ItemArray& items = m_ItemArrays[DetermineQueueIndex(object.GetClassID(), object)];
    for (const Item& item : items)
        if (item.objectPPtr.GetInstanceID() == object.GetInstanceID())
            return true;
    return false;
}

void AwakeFromLoadQueue::Reserve(size_t count)
{
    for (int i = 1; i < kMaxQueues; i++)
        m_ItemArrays[i].reserve(count);
}

void AwakeFromLoadQueue::Clear()
{
    for (int i = 0; i < kMaxQueues; i++)
        ClearQueue(i);
}

void AwakeFromLoadQueue::ClearQueue(int index)
{
    m_ItemArrays[index].clear();
}

void AwakeFromLoadQueue::ExtractAllObjects(dynamic_array<PPtr<Object> >& out) const
{
    // Appends in awake order, queue after queue, and leaves what out already holds.
    for (int i = 0; i < kMaxQueues; i++)
        for (const Item& item : m_ItemArrays[i])
            out.push_back(item.objectPPtr);
}

void AwakeFromLoadQueue::RegisterObjectInstanceIDs()
{
    // One batch for the table: a load registers thousands of objects here.
    size_t count = 0;
    for (int i = 0; i < kMaxQueues; i++)
        count += m_ItemArrays[i].size();
    dynamic_array<Object*> objects(kMemTempAlloc);
    objects.reserve(count);
    // Uses the raw pointers, so every queued object must still be alive at this point.
    for (int i = 0; i < kMaxQueues; i++)
        for (const Item& item : m_ItemArrays[i])
            objects.push_back(item.registerObjectPtr);
    // RegisterInstanceIDsNoLock relies on the caller holding this lock; the removal count is
    // fetched under it too, so the stamp matches the table as it was at registration.
    LockObjectCreation();
    uint64_t removals = 0;
    const size_t entered = RegisterInstanceIDsNoLock(objects.data(), objects.size(), &removals);
    // If fewer objects went in than were handed over, some raw pointer is not backed by the table,
    // and each item is then looked up by ID.
    m_RegisteredAt = entered == objects.size() ? removals : kNotRegistered;
    UnlockObjectCreation();
}

void AwakeFromLoadQueue::CheckConsistencyQueue(ItemArray& items)
{
    ScopedDisableSerializationSafeCheck disable;
    // The transforms' parent chains are walked once for the whole queue.
    Transform::ParentChainCheckRun chains;
    for (const Item& item : items)
    {
        PROFILER_AUTO(kCheckConsistencyMarker, nullptr);
        // Resolved one at a time, since a check on an earlier item may have removed this one.
        Object* object = Resolve(item);
        if (object != nullptr)
            object->CheckConsistency();
    }
}

void AwakeFromLoadQueue::CheckGameObjectLinks(ItemArray& items)
{
    ScopedDisableSerializationSafeCheck disable;
    for (const Item& item : items)
    {
        Object* object = Resolve(item);
        // The live object's class is tested, not the item's stored classID, because the cast below
        // is valid only for a component.
        if (object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), kComponentClassID))
            static_cast<Korvi::Component*>(object)->CheckGameObjectLink();
    }
}

void AwakeFromLoadQueue::AwakeFromLoadQueueItems(ItemArray& items, AwakeFromLoadMode mode)
{
    ScopedDisableSerializationSafeCheck disable;
    // The items are iterated in place, so an awake must not add to this same queue: growth could
    // move the array under the loop.
    for (const Item& item : items)
    {
        // An earlier awake may have destroyed this object; resolving it just before use turns that
        // into a skipped null.
        Object* object = Resolve(item);
        if (object != nullptr)
            object->AwakeFromLoad(mode);
    }
}

void AwakeFromLoadQueue::AwakeFromLoad(AwakeFromLoadMode mode, bool checkConsistency)
{
    // Game objects and transforms are checked before anything is awoken.
    if (checkConsistency)
    {
        CheckConsistencyQueue(m_ItemArrays[kGameObjectQueue]);
        CheckConsistencyQueue(m_ItemArrays[kTransformQueue]);
    }
    for (int i = 0; i < kMaxQueues; i++)
    {
        // Scripts wake by execution order, while the other queues keep the order in which they
        // were filled. Sorting waits until this queue's turn, when the awakes of the earlier
        // queues are done.
        if (i == kScriptComponentQueue)
            std::sort(m_ItemArrays[i].begin(), m_ItemArrays[i].end(), SortBehaviourByExecutionOrderAndReverseInstanceID);
        // The two excluded queues were checked before the loop; the others are checked just before
        // their own awake, after earlier queues have already woken.
        if (checkConsistency && i != kGameObjectQueue && i != kTransformQueue)
            CheckConsistencyQueue(m_ItemArrays[i]);
        AwakeFromLoadQueueItems(m_ItemArrays[i], mode);
    }
}

void AwakeFromLoadQueue::PersistentManagerAwakeFromLoad()
{
    // What was read from a file may be damaged or hostile: game objects'
    // component lists and transforms' links are repaired before any awake
    // reads them (a stored class trusted, a component owned twice, a child
    // that is not there, a game object without a transform).
    SortByInstanceID(m_ItemArrays[kGameObjectQueue]);
    // Sorted before the repairs, so that these run in instance-ID order and do not depend on the
    // order of adding.
    SortByInstanceID(m_ItemArrays[kTransformQueue]);
    CheckConsistencyQueue(m_ItemArrays[kGameObjectQueue]);
    CheckConsistencyQueue(m_ItemArrays[kTransformQueue]);
    // Every other component joins the game object it names (see CheckGameObjectLink).
    for (int i : {kCanvasQueue, kRigidbodyQueue, kCollider2DQueue, kComponentQueue, kAnimatorQueue, kScriptComponentQueue})
        CheckGameObjectLinks(m_ItemArrays[i]);
    // Starts only after all repairs are done. Scripts go by ascending instance ID here, not by
    // execution order as in the plain pass.
    for (int i = 0; i < kMaxQueues; i++)
        PersistentManagerAwakeFromLoad(i, static_cast<AwakeFromLoadMode>(kPersistentManagerAwakeMode));
}

void AwakeFromLoadQueue::SortByInstanceID(ItemArray& items)
{
    // Queues filled in instance-ID order (a load's extraction) are not sorted again.
    const auto byInstanceID = [](const Item& a, const Item& b) { return SortItemByInstanceID(a, b); };
    // The test costs one linear walk, and equal IDs count as sorted.
    if (!std::is_sorted(items.begin(), items.end(), byInstanceID))
        std::sort(items.begin(), items.end(), byInstanceID);
}

void AwakeFromLoadQueue::PersistentManagerAwakeFromLoad(int queueIndex, AwakeFromLoadMode mode)
{
    ItemArray& items = m_ItemArrays[queueIndex];
    // Repeated for the two queues sorted by the full pass, where it finds nothing to do; it is
    // needed for the others and for a call on a single queue.
    SortByInstanceID(items);
    ScopedDisableSerializationSafeCheck disable;
    for (const Item& item : items)
    {
        // Labelled by ID, because the object is not resolved yet and may be gone.
        profiler_begin_instance_id(&kAwakeFromLoadMarker, item.objectPPtr.GetInstanceID());
        Object* object = Resolve(item);
        if (object != nullptr)
            object->AwakeFromLoad(mode);
        // Reached for a null object as well, so each begin has its end.
        profiler_end();
    }
}

void AwakeFromLoadQueue::PersistentManagerAwakeSingleObject(Object& object, AwakeFromLoadMode mode)
{
    ScopedDisableSerializationSafeCheck disable;
    // Repaired first, as in the whole pass.
    const int queue = DetermineQueueIndex(object.GetClassID(), object);
    // Game objects and transforms get the consistency check, other components just the link check,
    // and objects that are not components neither. The object comes by reference, so no queue or
    // ID lookup is involved.
    if (queue == kGameObjectQueue || queue == kTransformQueue)
    {
        PROFILER_AUTO(kCheckConsistencyMarker, nullptr);
        object.CheckConsistency();
    }
    else if (Object::IsDerivedFromClassID(object.GetClassID(), kComponentClassID))
        static_cast<Korvi::Component&>(object).CheckGameObjectLink();
    PROFILER_AUTO(kAwakeFromLoadMarker, &object);
    object.AwakeFromLoad(mode);
}

bool AwakeFromLoadQueue::SortItemByInstanceID(const Item& a, const Item& b)
{
    // Strictly less, as std::sort requires: 12 comes before 40, and equal IDs are equivalent.
    return a.objectPPtr.GetInstanceID() < b.objectPPtr.GetInstanceID();
}

bool AwakeFromLoadQueue::SortBehaviourByExecutionOrderAndReverseInstanceID(const Item& a, const Item& b)
{
    // With (order, ID) pairs of (0, 8), (-100, 10) and (0, 20), the result is (-100, 10), (0, 20),
    // (0, 8).
    const int orderA = ExecutionOrderOf(a);
    const int orderB = ExecutionOrderOf(b);
    if (orderA != orderB)
        return orderA < orderB;
    // The operands are swapped on purpose: among equal orders the higher instance ID comes first.
    return b.objectPPtr.GetInstanceID() < a.objectPPtr.GetInstanceID();
}

bool AwakeFromLoadQueue::SortBehaviourByExecutionOrder(const Item& a, const Item& b)
{
    // Has no tie-break, so scripts of equal order are equivalent and keep their relative order
    // only under a stable sort.
    return ExecutionOrderOf(a) < ExecutionOrderOf(b);
}
