/*
 * Turns one walk over the live objects and their references into one of two streams: 32-bit words
 * for the object profile, or tagged bytes for the snapshot. Both builders start with Walk, which
 * fills a local ObjectReferences through the shared s_Walk pointer, or through the collector when
 * that is null, and then write the objects in walk order. References are indices into that order,
 * so an entry left out or moved would make them name the wrong one. Both builders append to the
 * caller's vector without clearing it.
 */
#include "Runtime/Profiler/MemorySnapshots.h"
#include <cstring>
#include <set>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/RTTI.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Profiler/ProfilerFrameData.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Serialize/PersistentManager.h"

const char* const kObjectReferenceGroupNames[6] = {"ManagedStaticReferences", "Managers", "Selection", "Scene Object",
                                                   "HideAndDontSave, Manager or AssetBundle", "Asset has been edited and not yet saved to disk"};

namespace
{
    const int kReasonNotAnObject = 10;
    const int kHideFlagDontUnload = 32;
    const int kLastNativeClassID = 326;
    const uint32_t kProfileStart[2] = {1, 2};

    ObjectReferenceWalk s_Walk = nullptr;

    void CollectorWalk(ObjectReferences& out, int flag)
    {
        CalculateAllObjectReferences(out.objects, out.groupNames, out.referenceCounts, out.references, flag != 0);
    }

    void Walk(ObjectReferences& out, int flag)
    {
        (s_Walk ? s_Walk : &CollectorWalk)(out, flag);
        // The counts must cover every entry, and the references add up to them.
        out.referenceCounts.resize(out.objects.size() + out.groupNames.size(), 0);
    }

    std::string ObjectName(Object* object)
    {
        // A script component is listed by the full class name of its script and not by GetName;
        // the cast is valid only after this class ID test.
        if (object->GetClassID() == kScriptComponentClassID)
            return static_cast<DozuZerorarod*>(object)->GetScriptFullClassName();
        return object->GetName();
    }

    // Sizes above INT32_MAX are capped rather than wrapped to a negative word: 3221225472 becomes
    // 2147483647.
    int32_t Saturated(uint64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

    // One entry is four words and two strings. The strings end with a zero and fill whole words,
    // so "Checker" takes 2 words and an empty name still takes 1.
    void Entry(std::vector<int32_t>& words, int32_t id, uint64_t size, int32_t references, int32_t reason, const char* name, const char* className)
    {
        words.push_back(id);
        words.push_back(Saturated(size));
        words.push_back(references);
        words.push_back(reason);
        WriteString(words, name);
        WriteString(words, className);
    }

    // Lowest byte first whatever the host's byte order, as the value is shifted: 0xFABCED01 gives
    // 01 ED BC FA.
    void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void PutU64(std::vector<uint8_t>& bytes, uint64_t value)
    {
        PutU32(bytes, static_cast<uint32_t>(value));
        PutU32(bytes, static_cast<uint32_t>(value >> 32));
    }
    // The terminating zero is copied too and marks the end, as no length is written. Nothing pads
    // the text, so the number after it can start at any offset.
    void PutString(std::vector<uint8_t>& bytes, const char* text)
    {
        bytes.insert(bytes.end(), text, text + strlen(text) + 1);
    }

    bool IsBuiltinResourcePath(const core::string& path)
    {
        return path == "library/korvi editor resources" || path == "library/korvi default resources";
    }
}

void SetObjectReferenceWalk(ObjectReferenceWalk walk) { s_Walk = walk; }

// The tests run in order of priority and the first match wins. A built-in resource that also has
// the hide flag gives 1, not 2; another persistent object with the flag gives 2, not 8 or 9.
int GetLoadedObjectReason(Object* object)
{
    const bool persistent = object->IsPersistent();
    if (persistent && GetPersistentManagerPtr() != nullptr && IsBuiltinResourcePath(GetPersistentManager().GetPathName(object->GetInstanceID())))
        return 1;
    if ((object->GetHideFlags() & kHideFlagDontUnload) != 0)
        return 2;
    if (!persistent)
    {
        if (object->GetClassID() == kGameObjectClassID)
            return 0;
        // A component attached to no game object does not count as a scene object and falls
        // through to 5 or 6.
        if (object->IsDerivedFrom(Korvi::Component::GetClassIDStatic()) && static_cast<Korvi::Component*>(object)->GetGameObjectPtr() != nullptr)
            return 0;
    }
    const bool wrapped = object->GetCachedScriptingObject() != nullptr;
    if (!persistent)
        return wrapped ? 6 : 5;
    return wrapped ? 9 : 8;
}

void ObjectMemoryProfiler::TakeMemorySnapshot(std::vector<int32_t>& words, int flag)
{
    ObjectReferences walk;
    Walk(walk, flag);
    std::vector<MemoryProfiler::RootAllocationInfo> roots;
    if (MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::s_MemoryProfiler->GetRootAllocationInfos(roots);
    words.push_back(kProfileStart[0]);
    words.push_back(kProfileStart[1]);
    words.push_back(static_cast<int32_t>(walk.references.size()));
    words.insert(words.end(), walk.references.begin(), walk.references.end());
    // The entry count goes in front of the entries: with 1 object, 6 groups and 4 roots it is 1 +
    // 6 + 4 + 3 = 14, the 3 being the totals written last.
    words.push_back(static_cast<int32_t>(walk.objects.size() + walk.groupNames.size() + roots.size() + 3));
    for (size_t i = 0; i < walk.objects.size(); ++i)
    {
        Object* object = walk.objects[i];
        Entry(words, object->GetInstanceID(), object->GetRuntimeMemorySize(), walk.referenceCounts[i], GetLoadedObjectReason(object),
              ObjectName(object).c_str(), object->GetClassName());
    }
    // Group counts sit after the object counts, hence the offset; with 2 objects the second
    // group's count is at index 3.
    for (size_t i = 0; i < walk.groupNames.size(); ++i)
        Entry(words, 0, 0, walk.referenceCounts[walk.objects.size() + i], kReasonNotAnObject, walk.groupNames[i].c_str(), "");
    for (const MemoryProfiler::RootAllocationInfo& root : roots)
        Entry(words, 0, root.accumulatedSize, 0, kReasonNotAnObject, root.objectName, root.areaName);
    const int executableMB = systeminfo::GetExecutableSizeMB();
    const int64_t used = scripting_gc_get_used_size();
    const int64_t heap = scripting_gc_get_heap_size();
    // A size that is not above zero is written as 0, since a negative value cast to uint64_t would
    // come out of Saturated as INT32_MAX.
    Entry(words, 0, executableMB > 0 ? static_cast<uint64_t>(executableMB) * 1048576u : 0, 0, kReasonNotAnObject, "", "System.ExecutableAndDlls");
    Entry(words, 0, used > 0 ? static_cast<uint64_t>(used) : 0, 0, kReasonNotAnObject, "", "ManagedHeap.UsedSize");
    Entry(words, 0, heap > used ? static_cast<uint64_t>(heap - used) : 0, 0, kReasonNotAnObject, "", "ManagedHeap.ReservedUnusedSize");
    words.push_back(static_cast<int32_t>(ProfilerFrameData::kTrailer));
}

void MemorySnapshots::CaptureMemorySnapshot(std::vector<uint8_t>& bytes)
{
    ObjectReferences walk;
    // The native objects carry their references.
    Walk(walk, 1);
    PutU32(bytes, kSignature);
    PutU32(bytes, kVersion);
    // The managed sections: this player takes no managed-heap snapshot.
    for (uint32_t tag : {kManagedHeapSections, kManagedStacks, kManagedTypes, kGCHandles})
    {
        PutU32(bytes, tag);
        PutU32(bytes, 0);
    }
    PutU32(bytes, kNativeTypes);
    // The pointers are gathered first because the count goes in front of the types. IDs ascend
    // from 0 and those without an RTTI are skipped.
    std::vector<const RTTI*> types;
    for (int id = 0; id <= kLastNativeClassID; ++id)
        if (const RTTI* rtti = Object::ClassIDToRTTI(id))
            types.push_back(rtti);
    PutU32(bytes, static_cast<uint32_t>(types.size()));
    for (const RTTI* rtti : types)
    {
        PutU32(bytes, static_cast<uint32_t>(rtti->classID));
        PutU32(bytes, rtti->base != nullptr ? static_cast<uint32_t>(rtti->base->classID) : 0xFFFFFFFFu);
        PutString(bytes, rtti->className != nullptr ? rtti->className : "");
    }
    std::set<int> kept;
    GetSceneManager().CollectDontDestroyOnLoadObjects(kept);
    PutU32(bytes, kNativeObjects);
    PutU32(bytes, static_cast<uint32_t>(walk.objects.size()));
    // Runs on through the flat list across the objects and is not reset: with counts 2, 0 and 1
    // the objects take references 0 and 1, none, and 2.
    size_t reference = 0;
    for (size_t i = 0; i < walk.objects.size(); ++i)
    {
        Object* object = walk.objects[i];
        bool manager = false;
        for (int n = 0; n < ManagerContext::kManagerCount && !manager; ++n)
            manager = GetManagerPtrFromContext(n) == object;
        // The bits combine, so a persistent object that is also a manager gets 2 + 4 = 6.
        const uint32_t flags = (kept.count(object->GetInstanceID()) ? 1u : 0u) | (object->IsPersistent() ? 2u : 0u) | (manager ? 4u : 0u);
        PutString(bytes, ObjectName(object).c_str());
        PutU32(bytes, static_cast<uint32_t>(object->GetInstanceID()));
        PutU32(bytes, static_cast<uint32_t>(Saturated(object->GetRuntimeMemorySize())));
        PutU32(bytes, static_cast<uint32_t>(object->GetClassID()));
        PutU32(bytes, static_cast<uint32_t>(object->GetHideFlags()));
        PutU32(bytes, flags);
        PutU64(bytes, reinterpret_cast<uintptr_t>(object));
        // No GC handles are written, so no object has a managed index.
        PutU32(bytes, 0xFFFFFFFFu);
        const int32_t count = walk.referenceCounts[i];
        PutU32(bytes, static_cast<uint32_t>(count));
        for (int32_t r = 0; r < count && reference < walk.references.size(); ++r)
            PutU32(bytes, static_cast<uint32_t>(walk.references[reference++]));
    }
    PutU32(bytes, kVirtualMachineInformation);
    for (int i = 0; i < 6; ++i)
        PutU32(bytes, 0);
    PutU32(bytes, kEnd);
}
