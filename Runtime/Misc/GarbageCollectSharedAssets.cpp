/*
 * Frees the loaded objects that no root reaches, and uses the same tracing code to report which
 * object references which. GarbageCollectSharedAssets builds a table of candidates, queues the
 * roots, then runs each queued object through a remapping transfer whose functor hands the
 * reported IDs to Mark. Mark either flags and queues an entry or, while recording is set, only
 * lists its index, which is how CalculateAllObjectReferences shares the path. The index map must
 * be filled before anything is marked by ID, and marking must be complete before unmarked entries
 * are deleted.
 */
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Profiler/MemorySnapshots.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Allocator/MemoryManager.h"

#include <algorithm>
#include <chrono>

// Building a fresh object inside a constant expression breaks the build if its construction ever
// needs run-time work. With run-time construction, a hook registered by an earlier static
// constructor could be lost.
static_assert(GarbageCollectionCallbacks().markGarbageCollectionRoots.GetNumRegistered() == 0,
              "the callback arrays are constant-initialised");

namespace
{
    // Constant-initialised: registrations from static constructors find it ready.
    GarbageCollectionCallbacks s_GarbageCollectionCallbacks;
}

GarbageCollectionCallbacks& GarbageCollectionCallbacks::Get()
{
    return s_GarbageCollectionCallbacks;
}

namespace
{
    const ProfilerInformation kCollectMarker("GarbageCollectAssetsProfile");
    const ProfilerInformation kFindMarker("GC.FindLiveObjects");
    const ProfilerInformation kMarkMarker("GC.MarkDependencies");
    const ProfilerInformation kDeleteMarker("GC.DeleteUnusedAssets");

    enum
    {
        // Tested as a bit, so other flags may be set beside it: 33 & 32 is 32 and keeps the
        // object, 31 & 32 is 0 and does not.
        kKeepHideFlag = 32,
        kRemapOptions = 0x2002000
    };

    // Classes whose objects hold no references: marked, never traced.
    bool CanHoldReferences(int classID)
    {
        // An ID belongs here only if its class can never report a reference. Mark does not queue
        // these objects, so an asset reachable only through one of them would stay unmarked and be
        // deleted.
        static const int kLeafClasses[] = {27, 28, 43, 78, 84, 89, 115, 117, 142, 147, 149, 150, 171, 187};
        for (int leaf : kLeafClasses)
            if (classID == leaf)
                return false;
        return true;
    }

    // Flags the entry when it is queued, not when it is traced, so an index is queued at most
    // once. That ends cycles: if A and B reference each other, tracing B finds A already marked
    // and returns.
    void Mark(uint32_t index, GarbageCollectorThreadState& threadState)
    {
        // Recording comes before the marked test, so repeated references are all listed and the
        // entry stays untouched; AppendUnique drops the repeats later.
        if (threadState.recording != nullptr)
        {
            threadState.recording->push_back(static_cast<int32_t>(index));
            return;
        }
        GarbageCollectorState& state = *threadState.state;
        GarbageCollectorState::ObjectState& entry = state.objects[index];
        if (entry.marked)
            return;
        entry.marked = 1;
        if (!CanHoldReferences(entry.classID))
            return;
        // Roots found before tracing gather in the shared work list; references found while
        // tracing go on the thread's own stack, which is emptied first.
        if (state.marking)
            threadState.stack.push_back(index);
        else
            state.workList.push_back(index);
    }

    // Every reference an object's remapping transfer reports is marked.
    class GenericSlowGarbageCollector : public GenerateIDFunctor
    {
    public:
        explicit GenericSlowGarbageCollector(GarbageCollectorThreadState& threadState) : m_ThreadState(threadState) {}
        // Returning the ID it was given leaves the object's references as they were, so the
        // remapping transfer serves purely as a way to read them.
        int GenerateInstanceID(int oldInstanceID, int) override
        {
            MarkInstanceIDAsRoot(oldInstanceID, m_ThreadState);
            return oldInstanceID;
        }

    private:
        GarbageCollectorThreadState& m_ThreadState;
    };

    void MarkDependencies(GarbageCollectorThreadState& threadState, RemapPPtrTransfer& transfer, uint32_t index)
    {
        Object* object = threadState.state->objects[index].object;
        object->VirtualRedirectTransfer(transfer);
        // A scene transform reaches its hierarchy through its links.
        if (Transform* transform = dynamic_pptr_cast<Transform*>(object))
        {
            for (int i = 0; i < transform->GetChildrenCount(); i++)
                MarkObjectAsRoot(&transform->GetChild(i), threadState);
            if (transform->GetParent() != nullptr)
                MarkObjectAsRoot(transform->GetParent(), threadState);
        }
    }

    // Cuts to whole microseconds before dividing, so 1,234,567 ns becomes 1234 and is reported as
    // 1.234 ms.
    double Milliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count() / 1000.0;
    }
}

void MarkInstanceIDAsRoot(int instanceID, GarbageCollectorThreadState& threadState)
{
    GarbageCollectorState& state = *threadState.state;
    // Uses find because operator[] would insert a missing ID with index 0 and so mark the first
    // object. During a collection the map also lacks the roots queued at the start, which need no
    // second marking.
    std::unordered_map<int, uint32_t, InstanceIDHashFunctor>::const_iterator found = state.indexOfInstanceID.find(instanceID);
    if (found != state.indexOfInstanceID.end())
        Mark(found->second, threadState);
}

// Null is accepted, so callers can pass an empty manager slot straight in.
void MarkObjectAsRoot(Object* object, GarbageCollectorThreadState& threadState)
{
    if (object != nullptr)
        MarkInstanceIDAsRoot(object->GetInstanceID(), threadState);
}

void GarbageCollectSharedAssets(bool includeManagedReferences)
{
    PROFILER_AUTO(kCollectMarker, nullptr);
    const auto start = std::chrono::steady_clock::now();
    printf_console("System memory in use before: %s.\n", FormatBytes(static_cast<int64_t>(GetMemoryManager().GetTotalAllocatedMemory())).c_str());

    GarbageCollectorState state;
    state.useManagedLiveness = includeManagedReferences;
    // Recording keeps its null default here, so Mark really marks.
    GarbageCollectorThreadState threadState{&state, {}};

    // Find live objects and sort them into excluded, roots and candidates.
    {
        PROFILER_AUTO(kFindMarker, nullptr);
        dynamic_array<Object*> live(kMemTempAlloc);
        Object::FindObjectsOfType(kObjectClassID, live);
        state.loadedObjectCountAtStart = Object::GetLoadedObjectCount();
        state.objects.reserve(live.size());
        for (Object* object : live)
        {
            const int classID = object->GetClassID();
            const bool persistent = object->IsPersistent();
            // Skipped objects get no table entry, so they are neither traced nor deleted. What
            // only a bundle references is therefore not kept by that bundle. Persistent game
            // objects and transforms do become candidates.
            if (classID == kAssetBundleClassID || (!persistent && (classID == kGameObjectClassID || classID == kTransformClassID)))
                continue;
            GarbageCollectorState::ObjectState entry;
            entry.object = object;
            entry.classID = static_cast<uint32_t>(classID);
            entry.marked = 0;
            entry.persistent = persistent ? 1 : 0;
            entry.keep = (object->GetHideFlags() & kKeepHideFlag) != 0 ? 1 : 0;
            bool root = entry.keep != 0;
            if (!persistent && Object::IsDerivedFromClassID(classID, kComponentClassID))
            {
                // A script object counts as a scene component only on a game object.
                const Korvi::Component* component = static_cast<const Korvi::Component*>(object);
                // Other non-persistent components are roots at once. A script object without a
                // game object needs the keep flag or a reference from something marked, or it is
                // collected.
                root = root || classID != kScriptComponentClassID || component->GetGameObjectPtr() != nullptr;
            }
            state.objects.push_back(entry);
            if (root)
            {
                // Marked by hand because the index map does not exist yet, so MarkObjectAsRoot
                // would find nothing.
                state.objects.back().marked = 1;
                state.workList.push_back(static_cast<uint32_t>(state.objects.size() - 1));
            }
        }
    }
    const auto found = std::chrono::steady_clock::now();

    // Built after the table is complete, since the stored values are positions in it. Roots are
    // left out, as marking them again would do nothing.
    state.indexOfInstanceID.reserve(state.objects.size() * 2);
    for (size_t i = 0; i < state.objects.size(); i++)
        if (!state.objects[i].marked)
            state.indexOfInstanceID[state.objects[i].object->GetInstanceID()] = static_cast<uint32_t>(i);
    const auto mapped = std::chrono::steady_clock::now();

    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; slot++)
        MarkObjectAsRoot(GetManagerPtrFromContext(slot), threadState);

    {
        PROFILER_AUTO(kMarkMarker, nullptr);
        GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Invoke(threadState);
        // Set only after the managers and hooks have run, so that their marks land in the work
        // list and later ones on the stack.
        state.marking = true;
        GenericSlowGarbageCollector collector(threadState);
        RemapPPtrTransfer transfer(kRemapOptions, false);
        transfer.SetGenerateIDFunctor(&collector);
        // Goes depth first from one root at a time. With a work list of 3 and 7, entry 7 is taken
        // first; if it references 9, then 9 is traced from the stack before 3. The loop ends when
        // both are empty.
        while (!state.workList.empty() || !threadState.stack.empty())
        {
            uint32_t index;
            if (!threadState.stack.empty())
            {
                index = threadState.stack.back();
                threadState.stack.pop_back();
            }
            else
            {
                index = state.workList.back();
                state.workList.pop_back();
            }
            MarkDependencies(threadState, transfer, index);
        }
        state.marking = false;
    }
    const auto marked = std::chrono::steady_clock::now();
    // Compared before the deletion, which changes the count itself. A difference means tracing
    // loaded or removed objects, so the table no longer matches what is loaded.
    if (Object::GetLoadedObjectCount() != state.loadedObjectCountAtStart)
        ErrorString("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or crashes.");

    size_t deleted = 0;
    {
        PROFILER_AUTO(kDeleteMarker, nullptr);
        // IDs are gathered first and deleted in one call. The object pointers in the table must
        // not be used after that call.
        dynamic_array<int> unused(kMemTempAlloc);
        for (const GarbageCollectorState::ObjectState& entry : state.objects)
            if (!entry.marked)
                unused.push_back(entry.object->GetInstanceID());
        deleted = unused.size();
        if (!unused.empty())
            BatchDeleteObjectInternal(unused.data(), static_cast<int>(unused.size()));
    }
    const auto end = std::chrono::steady_clock::now();
    printf_console("System memory in use after: %s.\n", FormatBytes(static_cast<int64_t>(GetMemoryManager().GetTotalAllocatedMemory())).c_str());
    printf_console("\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n", static_cast<int>(deleted),
                   static_cast<int>(Object::GetLoadedObjectCount()));
    printf_console("Total: %f ms (FindLiveObjects: %f ms CreateObjectMapping: %f ms MarkObjects: %f ms  DeleteObjects: %f ms)\n\n",
                   Milliseconds(start, end), Milliseconds(start, found), Milliseconds(found, mapped), Milliseconds(mapped, marked),
                   Milliseconds(marked, end));
}

namespace
{
    // Keeps the first of each index: the order the references were reported in.
    void AppendUnique(std::vector<int32_t>& listed, std::vector<int32_t>& out, std::vector<uint8_t>& seen)
    {
        for (int32_t index : listed)
        {
            if (seen[index])
                continue;
            // The second loop resets just the flags set here, so the cost follows the list length
            // and not the object count. Given 5, 3, 5 it appends 5, 3 and leaves seen all zero for
            // the next caller.
            seen[index] = 1;
            out.push_back(index);
        }
        for (int32_t index : listed)
            seen[index] = 0;
        listed.clear();
    }

    // The values index both kObjectReferenceGroupNames and the group counts placed after the
    // objects, so the order here must match the order of the names.
    enum ReferenceGroup
    {
        kManagedStaticReferences,
        kManagers,
        kSelection,
        kSceneObject,
        kKeptOrBundle,
        kEditedAsset,
        kReferenceGroupCount
    };
}

void CalculateAllObjectReferences(std::vector<Object*>& objects, std::vector<std::string>& groupNames, std::vector<int32_t>& referenceCounts,
                                  std::vector<int32_t>& references, bool computeReferences)
{
    dynamic_array<Object*> live(kMemTempAlloc);
    Object::FindObjectsOfType(kObjectClassID, live);
    objects.assign(live.begin(), live.end());
    groupNames.clear();
    for (int group = 0; group < kReferenceGroupCount; group++)
        groupNames.push_back(kObjectReferenceGroupNames[group]);
    references.clear();
    // With 40 objects and 6 groups this makes 46 counts: 0 to 39 for the objects and 40 to 45 for
    // the groups.
    referenceCounts.assign(objects.size() + groupNames.size(), 0);
    if (!computeReferences)
        return;

    GarbageCollectorState state;
    state.objects.reserve(objects.size());
    state.indexOfInstanceID.reserve(objects.size() * 2);
    // No object is skipped, so an index in the state equals the position in objects. The recorded
    // indices can therefore be handed out unchanged.
    for (Object* object : objects)
    {
        GarbageCollectorState::ObjectState entry;
        entry.object = object;
        entry.classID = static_cast<uint32_t>(object->GetClassID());
        entry.marked = 0;
        entry.persistent = object->IsPersistent() ? 1 : 0;
        entry.keep = (object->GetHideFlags() & kKeepHideFlag) != 0 ? 1 : 0;
        state.indexOfInstanceID[object->GetInstanceID()] = static_cast<uint32_t>(state.objects.size());
        state.objects.push_back(entry);
    }
    std::vector<int32_t> listed;
    std::vector<uint8_t> seen(objects.size(), 0);
    GarbageCollectorThreadState threadState{&state, {}};
    threadState.recording = &listed;
    GenericSlowGarbageCollector collector(threadState);
    RemapPPtrTransfer transfer(kRemapOptions, false);
    transfer.SetGenerateIDFunctor(&collector);
    // Visits each object once, in table order, without the work list. The growth of references
    // after removing repeats is that object's count.
    for (size_t i = 0; i < state.objects.size(); i++)
    {
        const size_t before = references.size();
        MarkDependencies(threadState, transfer, static_cast<uint32_t>(i));
        AppendUnique(listed, references, seen);
        referenceCounts[i] = static_cast<int32_t>(references.size() - before);
    }

    std::vector<int32_t> groups[kReferenceGroupCount];
    for (int slot = 0; slot < ManagerContext::kManagerCount; slot++)
        MarkObjectAsRoot(GetManagerPtrFromContext(slot), threadState);
    // Swapping with a still empty group leaves listed empty, ready for the kept objects and
    // bundles gathered below.
    groups[kManagers].swap(listed);
    for (size_t i = 0; i < state.objects.size(); i++)
    {
        const GarbageCollectorState::ObjectState& entry = state.objects[i];
        Object* object = entry.object;
        if (!entry.persistent && (entry.classID == kGameObjectClassID || Object::IsDerivedFromClassID(entry.classID, kComponentClassID)))
        {
            // A script object counts as a scene object only on a game object.
            const bool attached = entry.classID != kScriptComponentClassID || static_cast<Korvi::Component*>(object)->GetGameObjectPtr() != nullptr;
            if (attached)
                groups[kSceneObject].push_back(static_cast<int32_t>(i));
        }
        if (entry.keep || entry.classID == kAssetBundleClassID)
            listed.push_back(static_cast<int32_t>(i));
    }
    // What the collector's hooks keep alive (pending bundle loads, the
    // scenes' managers, asset references) is listed with the kept objects.
    GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Invoke(threadState);
    groups[kKeptOrBundle].swap(listed);
    // Groups are appended last and in enum order, so their references follow those of the objects.
    // Repeats are removed within a group only: one object may appear in several groups.
    for (int group = 0; group < kReferenceGroupCount; group++)
    {
        const size_t before = references.size();
        AppendUnique(groups[group], references, seen);
        referenceCounts[objects.size() + group] = static_cast<int32_t>(references.size() - before);
    }
}
