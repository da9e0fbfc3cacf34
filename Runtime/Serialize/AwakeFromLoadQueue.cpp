#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include <algorithm>
#include "Runtime/Profiler/Profiler.h"

namespace
{
    const ProfilerInformation gCheckConsistencyMarker("Loading.CheckConsistency [Editor Only]");
    const ProfilerInformation gAwakeFromLoadMarker("Loading.AwakeFromLoad");

    enum
    {
        kGameObjectClassID = 1, kComponentClassID = 2, kTransformClassID = 4, kGameManagerClassID = 9,
        kMaterialClassID = 21, kTextureClassID = 27, kShaderClassID = 48, kRigidbody2DClassID = 50,
        kCollider2DClassID = 53, kRigidbodyClassID = 54, kAnimatorClassID = 95, kDozuZerorarodClassID = 114,
        kTerrainDataClassID = 156, kCanvasClassID = 223, kRectTransformClassID = 224
    };

    // The script's execution order of a script component. Script components
    // are produced by the scripting glue; until it provides their script
    // asset every order is 0, so the instance-ID rule alone decides.
    int ExecutionOrderKey(const AwakeFromLoadQueue::Item& item)
    {
        (void)item;
        return 0;
    }
}

AwakeFromLoadQueue::AwakeFromLoadQueue(const MemLabelId& label)
{
    for (ItemArray& items : m_ItemArrays)
        items.set_memory_label(label);
}

AwakeFromLoadQueue::~AwakeFromLoadQueue()
{
    Clear();
}

int AwakeFromLoadQueue::DetermineQueueIndex(ClassIDType classID, Object& object)
{
    (void)object;
    if (classID == kGameObjectClassID)
        return kGameObjectQueue;
    if (classID == kTransformClassID || classID == kRectTransformClassID)
        return kTransformQueue;
    if (classID == kRigidbody2DClassID || classID == kRigidbodyClassID)
        return kRigidbodyQueue;
    if (classID == kAnimatorClassID)
        return kAnimatorQueue;
    if (classID == kDozuZerorarodClassID)
        return kDozuZerorarodQueue;
    if (classID == kTerrainDataClassID)
        return kTerrainsQueue;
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
    return kAssetQueue;
}

void AwakeFromLoadQueue::Add(Object& object, const TypeTree*, bool, AwakeFromLoadMode)
{
    Item item;
    item.registerObjectPtr = &object;
    item.objectPPtr = PPtr<Object>(object.GetInstanceID());
    item.classID = object.GetClassID();
    m_ItemArrays[DetermineQueueIndex(item.classID, object)].push_back(item);
}

bool AwakeFromLoadQueue::IsInQueue(Object& object) const
{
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
    ItemArray empty(m_ItemArrays[index].get_memory_label());
    m_ItemArrays[index].swap(empty);
}

void AwakeFromLoadQueue::ExtractAllObjects(dynamic_array<PPtr<Object> >& out) const
{
    for (const ItemArray& items : m_ItemArrays)
        for (const Item& item : items)
            out.push_back(item.objectPPtr);
}

void AwakeFromLoadQueue::RegisterObjectInstanceIDs()
{
    LockObjectCreation();
    for (ItemArray& items : m_ItemArrays)
        for (Item& item : items)
            RegisterInstanceIDNoLock(item.registerObjectPtr);
    UnlockObjectCreation();
}

void AwakeFromLoadQueue::InvokeCheckConsistency(ItemArray& items)
{
    for (size_t i = 0; i < items.size(); i++)
    {
        Object* object = items[i].objectPPtr;
        if (object == nullptr)
            continue;
        PROFILER_AUTO(gCheckConsistencyMarker, object);
        object->CheckConsistency();
    }
}

void AwakeFromLoadQueue::InvokeAwakeFromLoad(ItemArray& items, AwakeFromLoadMode mode)
{
    for (size_t i = 0; i < items.size(); i++)
    {
        Object* object = items[i].objectPPtr;
        if (object != nullptr)
            object->AwakeFromLoad(mode);
    }
}

void AwakeFromLoadQueue::AwakeFromLoad(AwakeFromLoadMode mode, bool checkConsistency)
{
    if (checkConsistency)
    {
        InvokeCheckConsistency(m_ItemArrays[kGameObjectQueue]);
        InvokeCheckConsistency(m_ItemArrays[kTransformQueue]);
    }
    for (int i = 0; i < kMaxQueues; i++)
    {
        if (i == kDozuZerorarodQueue)
            std::sort(m_ItemArrays[i].begin(), m_ItemArrays[i].end(), SortBehaviourByExecutionOrderAndReverseInstanceID);
        if (checkConsistency && i != kGameObjectQueue && i != kTransformQueue)
            InvokeCheckConsistency(m_ItemArrays[i]);
        InvokeAwakeFromLoad(m_ItemArrays[i], mode);
    }
}

void AwakeFromLoadQueue::PersistentManagerAwakeFromLoad()
{
    for (int i = 0; i < kMaxQueues; i++)
        PersistentManagerAwakeFromLoad(i, static_cast<AwakeFromLoadMode>(kLoadedAndIntegratedAwakeFromLoad));
}

void AwakeFromLoadQueue::PersistentManagerAwakeFromLoad(int index, AwakeFromLoadMode mode)
{
    ItemArray& items = m_ItemArrays[index];
    std::sort(items.begin(), items.end(), SortItemByInstanceID);
    for (size_t i = 0; i < items.size(); i++)
    {
        // The marker opens before the reference resolves (which may load).
        profiler_begin_instance_id(&gAwakeFromLoadMarker, items[i].objectPPtr.GetInstanceID());
        Object* object = items[i].objectPPtr;
        if (object != nullptr)
            object->AwakeFromLoad(mode);
        profiler_end();
    }
}

void AwakeFromLoadQueue::PersistentManagerAwakeSingleObject(Object& object, AwakeFromLoadMode mode)
{
    PROFILER_AUTO(gAwakeFromLoadMarker, &object);
    object.AwakeFromLoad(mode);
}

bool SortItemByInstanceID(const AwakeFromLoadQueue::Item& a, const AwakeFromLoadQueue::Item& b)
{
    return a.objectPPtr.GetInstanceID() < b.objectPPtr.GetInstanceID();
}

bool SortBehaviourByExecutionOrderAndReverseInstanceID(const AwakeFromLoadQueue::Item& a, const AwakeFromLoadQueue::Item& b)
{
    const int keyA = ExecutionOrderKey(a), keyB = ExecutionOrderKey(b);
    if (keyA != keyB)
        return keyA < keyB;
    return b.objectPPtr.GetInstanceID() < a.objectPPtr.GetInstanceID();
}

bool SortBehaviourByExecutionOrder(const AwakeFromLoadQueue::Item& a, const AwakeFromLoadQueue::Item& b)
{
    return ExecutionOrderKey(a) < ExecutionOrderKey(b);
}
