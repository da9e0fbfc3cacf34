/*
 * Clones an object in three phases that share one table from source instance ID to clone instance
 * ID. Producing creates the empty copies under the creation lock, copies the transform storage and
 * sorts the table. Copying then streams each remaining source's data into its copy and remaps the
 * references through the table. Awakening comes last, so name, parent and placement are set before
 * any copy in the queue awakes. The public entry points differ only in what they do between
 * copying and awakening, and in telling the parent afterwards.
 */
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformMath.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/SerializationCaching/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

namespace
{
    enum
    {
        kProfilerObjects = 11,
        // Only a starting size for the remap table; an island with more than 64 objects makes it
        // grow.
        kInitialTableCapacity = 64,
        kInitialBlockTableEntries = 256,
        // Scratch index arrays below this many bytes live on the stack.
        kStackScratchBytes = 2000,
        // The read side of a copy: the object is being instantiated.
        kTransferReadForInstantiation = 0x10000000
    };

    const ProfilerInformation gInstantiate("Instantiate", kProfilerObjects);
    const ProfilerInformation gInstantiateProduce("Instantiate.Produce", kProfilerObjects);
    const ProfilerInformation gInstantiateCopy("Instantiate.Copy", kProfilerObjects);
    const ProfilerInformation gInstantiateAwake("Instantiate.Awake", kProfilerObjects);

    // Maps an ID through the table and returns an ID it does not hold unchanged, which is what
    // keeps references to objects outside the island. It holds the table by reference, so the
    // table must outlive it, and it looks up with find, so the table must already be sorted.
    class RemapFunctorTempRemapTable : public GenerateIDFunctor
    {
    public:
        explicit RemapFunctorTempRemapTable(const TempRemapTable& table) : m_Table(table) {}
        int GenerateInstanceID(int instanceID, int metaFlags) override
        {
            (void)metaFlags;
            TempRemapTable::const_iterator found = m_Table.find(instanceID);
            return found != m_Table.end() ? found->second : instanceID;
        }

    private:
        const TempRemapTable& m_Table;
    };

    // An index array on the stack when small, else on the temporary label.
    class ScratchIndices
    {
    public:
        // The limit is in bytes and exclusive: 499 indices take 1996 bytes and stay on the stack,
        // 500 take 2000 and go to the heap. The entries start uninitialised, so a slot must be
        // written before it is read. m_Heap is declared before m_Data because m_Data's initialiser
        // reads it.
        explicit ScratchIndices(size_t count)
            : m_Heap(count * sizeof(int32_t) >= kStackScratchBytes
                         ? static_cast<int32_t*>(KORVI_MALLOC(kMemTempAlloc, count * sizeof(int32_t)))
                         : nullptr),
              m_Data(m_Heap != nullptr ? m_Heap : m_Stack)
        {
        }
        ~ScratchIndices()
        {
            if (m_Heap != nullptr)
                KORVI_FREE(kMemTempAlloc, m_Heap);
        }
        int32_t& operator[](size_t i) { return m_Data[i]; }
        const int32_t* data() const { return m_Data; }

    private:
        // A copy would free the same heap block twice, or keep m_Data pointing into the other
        // object's stack array.
        ScratchIndices(const ScratchIndices&) = delete;
        ScratchIndices& operator=(const ScratchIndices&) = delete;
        int32_t m_Stack[kStackScratchBytes / sizeof(int32_t)];
        int32_t* m_Heap;
        int32_t* m_Data;
    };

    // The same scheme for transform pointers. The byte limit is shared, so fewer entries fit on
    // the stack: with 8-byte pointers 249 do, and 250 go to the heap.
    class ScratchTransforms
    {
    public:
        explicit ScratchTransforms(size_t count)
            : m_Heap(count * sizeof(Transform*) >= kStackScratchBytes
                         ? static_cast<Transform**>(KORVI_MALLOC(kMemTempAlloc, count * sizeof(Transform*)))
                         : nullptr),
              m_Data(m_Heap != nullptr ? m_Heap : m_Stack)
        {
        }
        ~ScratchTransforms()
        {
            if (m_Heap != nullptr)
                KORVI_FREE(kMemTempAlloc, m_Heap);
        }
        Transform*& operator[](size_t i) { return m_Data[i]; }
        Transform* const* data() const { return m_Data; }

    private:
        ScratchTransforms(const ScratchTransforms&) = delete;
        ScratchTransforms& operator=(const ScratchTransforms&) = delete;
        Transform* m_Stack[kStackScratchBytes / sizeof(Transform*)];
        Transform** m_Heap;
        Transform** m_Data;
    };

    // The suffix is added to whatever name the copy took from its source, so cloning "root(Clone)"
    // gives "root(Clone)(Clone)".
    void AppendCloneSuffix(Object& clone)
    {
        std::string name = clone.GetName();
        name += "(Clone)";
        clone.SetName(name.c_str());
    }

    void SendChildrenChanged(Transform& parent)
    {
        MessageData data;
        parent.SendMessageAny(kTransformChildrenChanged, data);
    }
}

// Yields an object of the source's class with none of its data; the copy phase fills it. The
// result can be null, and both callers then leave the source out of the table.
Object* ProduceClonedObject(Object& source)
{
    // The caller holds the object-creation lock.
    // Script components take their script from the source once the scripting
    // layer builds them; until then no class of that kind can be produced.
    return Object::Produce(source.GetClassID(), 0, kMemBaseObject, kCreateObjectDefaultNoLock);
}

// Copies the transform storage of the subtree first, then produces a game object and its
// components for each copied slot, and links the new run into the parent last. The caller holds
// the object-creation lock and sorts the table afterwards, since entries are only appended here.
void ProduceClonedHierarchy(Transform& sourceRoot, Transform* parent, TempRemapTable& table)
{
    sourceRoot.EnsureTransformHierarchyExists();
    // The count includes the root itself: a child with one grandchild gives 2. It is therefore the
    // number of slots to copy.
    const int32_t n = sourceRoot.GetTransformAccess().hierarchy->deepChildCount[sourceRoot.GetTransformAccess().index];
    if (parent != nullptr)
    {
        parent->EnsureTransformHierarchyExists();
        // Room for all n slots is made before any hierarchy pointer below is read, because growing
        // can replace the storage.
        parent->EnsureCapacityIncrease(n);
    }
    // Read after the room is made: a copy under a transform of its own
    // hierarchy (a child cloned under its parent) moves the source's
    // storage along with the parent's.
    const TransformAccess source = sourceRoot.GetTransformAccess();
    const TransformHierarchy& sourceHierarchy = *source.hierarchy;

    int32_t parentIndex = -1;
    int32_t parentLastChild = -1;
    TransformHierarchy* hierarchy;
    int32_t first, last;
    if (parent != nullptr)
    {
        // Taken before the copy is added, so that it still names the end of the parent's existing
        // subtree when the new run is linked in.
        parentLastChild = parent->FindLastChildIndex();
        parentIndex = parent->GetTransformAccess().index;
        hierarchy = parent->GetTransformAccess().hierarchy;
        TransformInternal::AddTransformSubhierarchy(sourceHierarchy, source.index, *hierarchy, first, last);
    }
    else
    {
        hierarchy = TransformInternal::CreateTransformHierarchy(n);
        TransformInternal::CopyTransformSubhierarchy(sourceHierarchy, source.index, *hierarchy);
        // A hierarchy of its own holds nothing but the copy, so the run covers slots 0 to n - 1.
        first = 0;
        last = n - 1;
    }

    // Per destination slot the source transform; per source slot its destination slot.
    ScratchTransforms sources(static_cast<size_t>(hierarchy->capacity));
    // Only the slots of the source subtree are filled in below; the others stay uninitialised and
    // must not be read.
    ScratchIndices sourceToDestination(static_cast<size_t>(sourceHierarchy.capacity));

    // The walk relies on the new run ending in -1. That holds only until the run is threaded into
    // the parent's list, so both loops must come before that step.
    for (int32_t slot = first; slot != -1; slot = hierarchy->threadNext[slot])
    {
        // The storage copy brought the source's transform pointers along, so each new slot still
        // names its source here. The pointer is saved in sources before the end of the loop body
        // overwrites it with the clone's transform.
        Transform* sourceTransform = hierarchy->transforms[slot];
        sources[slot] = sourceTransform;
        sourceToDestination[sourceTransform->GetTransformAccess().index] = slot;

        GameObject& sourceGO = sourceTransform->GetGameObject();
        GameObject* go = static_cast<GameObject*>(Object::Produce(kGameObjectClassID, 0, kMemBaseObject, kCreateObjectDefaultNoLock));
        table.push_unsorted(sourceGO.GetInstanceID(), go->GetInstanceID());
        sourceGO.CopyProperties(*go);

        go->GetComponentContainerInternal().reserve(sourceGO.GetComponentCount());
        for (int i = 0; i < sourceGO.GetComponentCount(); i++)
        {
            Korvi::Component& sourceComponent = sourceGO.GetComponentAtIndex(i);
            Korvi::Component* clone = static_cast<Korvi::Component*>(ProduceClonedObject(sourceComponent));
            // A component that could not be produced gets no table entry, so references to it in
            // the copies go on naming the source's component.
            if (clone == nullptr)
                continue;
            GameObject::AddComponentInternal(*go, *clone);
            table.push_unsorted(sourceComponent.GetInstanceID(), clone->GetInstanceID());
        }
        hierarchy->transforms[slot] = go->QueryComponentTransform();
    }

    // Parent slots were copied as source slots and are translated now that the whole map is
    // filled. If the source root sits in slot 3 and its child in slot 5, copied to slots 0 and 1,
    // then slot 1 finds parent 3 in the source and sourceToDestination[3] gives 0. The root is the
    // exception: its source parent lies outside the subtree, so it takes the new parent's index,
    // or -1 without a parent.
    for (int32_t slot = first; slot != -1; slot = hierarchy->threadNext[slot])
    {
        if (slot == first)
            hierarchy->parentSlots[slot] = parentIndex;
        else
            hierarchy->parentSlots[slot] = sourceToDestination[sourceHierarchy.parentSlots[sources[slot]->GetTransformAccess().index]];
    }

    Transform::InstantiateTransformSubhierarchyInternal(*hierarchy, sources.data(), sourceToDestination.data(), first);

    if (parent != nullptr)
    {
        Transform* root = hierarchy->transforms[first];
        Transform::TransformComList& children = parent->GetChildrenInternal();
        // Doubling the capacity (1, 2, 4, 8) keeps repeated cloning under one parent from
        // reallocating the child list each time.
        if (children.size() == children.capacity())
            children.reserve(children.capacity() == 0 ? 1 : children.capacity() * 2);
        children.push_back(ImmediatePtr<Transform>(root));
        // The last slot of the parent's subtree: the new run goes after it.
        TransformInternal::InsertTransformThreadAfter(*hierarchy, parentLastChild, first, last);
        // The parent and its ancestors each gain the whole subtree of n transforms, not just one
        // child.
        TransformInternal::UpdateDeepChildCountUpwards(*hierarchy, parentIndex, n);
    }
}

// Picks what is cloned. A game object, or the one a component belongs to, is cloned as a hierarchy
// if it has a transform. Anything else, including a component without a game object, is produced
// alone and parent is ignored.
void CollectAndProduceClonedIsland(Object& source, Transform* parent, TempRemapTable& table)
{
    PROFILER_AUTO(gInstantiateProduce, &source);
    table.reserve(kInitialTableCapacity);

    GameObject* root = nullptr;
    if (source.IsDerivedFrom(kGameObjectClassID))
        root = static_cast<GameObject*>(&source);
    else if (source.IsDerivedFrom(Korvi::Component::GetClassIDStatic()))
        root = static_cast<Korvi::Component&>(source).GetGameObjectPtr();

    // The objects below are produced with the no-lock flag, so the lock must be held around all of
    // them.
    LockObjectCreation();
    if (root != nullptr && root->QueryComponentTransform() != nullptr)
        ProduceClonedHierarchy(*root->QueryComponentTransform(), parent, table);
    else if (Object* clone = ProduceClonedObject(source))
        table.push_unsorted(source.GetInstanceID(), clone->GetInstanceID());
    UnlockObjectCreation();

    // Entries were appended in hierarchy order; the lookups by source ID in the next phase need
    // them sorted.
    table.sort();
}

// Runs the produce phase, then gives each copy its source's state. Every copy exists before the
// first one is filled, so a reference can be remapped whichever object comes first in the table.
// The copies are not awake on return; the caller must pass the table on to
// AwakeAndActivateClonedObjects.
Object* CloneIslandAndCopyData(Object& source, Transform* parent, TempRemapTable& table)
{
    CollectAndProduceClonedIsland(source, parent, table);

    // Opened after producing has returned, so the two phases are timed apart.
    PROFILER_AUTO(gInstantiateCopy, &source);
    BlockMemoryCacheWriter blocks(kMemTempAlloc);
    RemapPPtrTransfer remap(kTransferForObjectCopy, true);
    RemapFunctorTempRemapTable functor(table);
    remap.SetGenerateIDFunctor(&functor);

    for (TempRemapTable::const_iterator i = table.begin(); i != table.end(); ++i)
    {
        Object* original = PPtr<Object>(i->first);
        if (original == nullptr)
            continue;
        // Game objects and transforms got their state with the hierarchy copy;
        // subclasses of Transform are copied here.
        if (original->GetClassID() == kGameObjectClassID || original->GetClassID() == kTransformClassID)
            continue;
        Object* clone = PPtr<Object>(i->second);
        if (clone == nullptr)
            continue;

        // The source is written to memory and read back into the copy, so each class needs only
        // its ordinary transfer function to be clonable.
        StreamedBinaryWrite<false> writer;
        CachedWriter& writeCache = writer.Init(kTransferForObjectCopy, BuildTargetSelection::RunningPlayer());
        writeCache.InitWrite(blocks);
        original->VirtualRedirectTransfer(writer);
        const size_t length = writeCache.GetPosition();
        writeCache.CompleteWriting();

        // The blocks serve every object in turn, so the reader is limited to the length just
        // written.
        MemoryCacherReadBlocks cacher(blocks.GetBlocks(), length, BlockMemoryCacheWriter::kCacheSize);
        StreamedBinaryRead<false> reader;
        reader.SetMemLabel(clone->GetMemoryLabel());
        CachedReader& readCache = reader.Init(kTransferForObjectCopy | kTransferReadForInstantiation);
        readCache.InitRead(cacher, 0, length);
        clone->VirtualRedirectTransfer(reader);
        readCache.End();

        // Must follow the read: the data just read still holds the source's references, and this
        // pass swaps those found in the table for the copies' IDs.
        clone->VirtualRedirectTransfer(remap);
    }

    // For a component source this finds the component's own copy, not the game object's. Null
    // means the source itself was not produced.
    TempRemapTable::const_iterator found = table.find(source.GetInstanceID());
    return found != table.end() ? static_cast<Object*>(PPtr<Object>(found->second)) : nullptr;
}

void AwakeAndActivateClonedObjects(const TempRemapTable& table)
{
    PROFILER_AUTO(gInstantiateAwake, nullptr);
    AwakeFromLoadQueue queue(kMemTempAlloc);
    queue.Reserve(table.size());
    for (TempRemapTable::const_iterator i = table.begin(); i != table.end(); ++i)
    {
        Object* clone = PPtr<Object>(i->second);
        if (clone == nullptr)
            continue;
        // Hide flags are cleared, so a copy of a hidden source does not inherit them.
        clone->SetHideFlags(0);
        queue.Add(*clone);
    }
    // Awakening starts only once all copies are queued, so an object that awakes can follow its
    // references to complete data.
    queue.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad, false);
}

// Gives the clone the source's world placement whatever its new parent is. It does nothing when
// either side has no transform.
void CopyWorldSpaceTransformDataWithoutNotifications(Object* source, Object* clone)
{
    Transform* from = GetTransformFromComponentOrGameObject(source);
    Transform* to = GetTransformFromComponentOrGameObject(clone);
    if (from == nullptr || to == nullptr)
        return;
    from->EnsureTransformHierarchyExists();
    to->EnsureTransformHierarchyExists();
    math::_float3 position;
    math::_float4 rotation;
    CalculateGlobalPositionAndRotation(from->GetTransformAccess(), position, rotation);
    math::float3x3 scale = CalculateGlobalSM(from->GetTransformAccess());
    Vector3f rectPosition;
    Rectf rect;
    const bool isRect = from->GetClassID() == kRectTransformClassID;
    // The rect is applied after the matrix, and only when both sides are rect transforms.
    if (isRect)
        static_cast<UI::RectTransform*>(from)->GetWorldSpace(rectPosition, rect);
    SetGlobalMatrixLossy(to->GetTransformAccess(), position, rotation, scale);
    if (isRect && to->GetClassID() == kRectTransformClassID)
        static_cast<UI::RectTransform*>(to)->SetWorldSpace(rectPosition, rect, false);
}

Object* CloneObject(Object& source)
{
    PROFILER_AUTO(gInstantiate, &source);
    TempRemapTable table;
    Object* clone = CloneIslandAndCopyData(source, nullptr, table);
    if (clone != nullptr)
        AppendCloneSuffix(*clone);
    AwakeAndActivateClonedObjects(table);
    return clone;
}

// The order matters: the world placement is set while the copies are still asleep, and the parent
// is told of its new child only after they have awoken.
Object* CloneObject(Object& source, Transform& parent, bool worldPositionStays)
{
    PROFILER_AUTO(gInstantiate, &source);
    TempRemapTable table;
    Object* clone = CloneIslandAndCopyData(source, &parent, table);
    if (clone != nullptr)
        AppendCloneSuffix(*clone);
    if (worldPositionStays)
        CopyWorldSpaceTransformDataWithoutNotifications(&source, clone);
    AwakeAndActivateClonedObjects(table);
    SendChildrenChanged(parent);
    return clone;
}

// Leaves the table to the caller, which must awaken the copies even though the clone is already
// named and placed. An object without a transform is cloned and the placement ignored.
Object* InstantiateObject(Object& source, Transform* parent, const Vector3f& position, const Quaternionf& rotation,
                          TempRemapTable& table)
{
    Object* clone = CloneIslandAndCopyData(source, parent, table);
    if (clone == nullptr)
        return nullptr;
    Transform* transform = GetTransformFromComponentOrGameObject(clone);
    AppendCloneSuffix(*clone);
    if (transform != nullptr)
    {
        // A rect transform is awoken here, ahead of the others, before its position is set; the
        // queue still covers it later with the rest.
        if (transform->GetClassID() == kRectTransformClassID)
            transform->AwakeFromLoad(kDefaultAwakeFromLoad);
        // Both values are in world space, so under a parent the local values are derived from
        // them.
        transform->SetPosition(position);
        transform->SetRotation(rotation);
    }
    return clone;
}

Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation)
{
    PROFILER_AUTO(gInstantiate, &source);
    TempRemapTable table;
    Object* clone = InstantiateObject(source, nullptr, position, rotation, table);
    AwakeAndActivateClonedObjects(table);
    return clone;
}

Object* InstantiateObject(Object& source, Transform& parent, const Vector3f& position, const Quaternionf& rotation)
{
    PROFILER_AUTO(gInstantiate, &source);
    TempRemapTable table;
    Object* clone = InstantiateObject(source, &parent, position, rotation, table);
    AwakeAndActivateClonedObjects(table);
    // Sent last, so a handler on the parent finds the new child awake and in place.
    SendChildrenChanged(parent);
    return clone;
}
