/*
 * Counts live engine objects and gathers those counts with allocator, managed heap and module
 * figures into one set of statistics. Objects come and go through the profiler_ functions, which
 * forward to a single MemoryProfilerStats and do nothing while there is none, so
 * InitializeMemoryProfilerStats has to run before the objects that should be counted. The
 * per-class lists and counts change under m_Lock; the asset, scene and game object totals are
 * adjusted after it is released. InstallMemoryProfilerStatsHooks hands CollectProfilerStats and
 * the managed allocation counters to KorviProfiler, which reaches them through its hooks.
 */
#include "Runtime/Profiler/MemoryProfilerStats.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Interfaces/INetwork.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/ProfilerStats.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // The position in this table is the list's index, so its order has to match ListKind and the
    // two pointer tables in CollectMemoryAllocationStats: class 43 is at position 1, which fills
    // meshCount and meshBytes.
    const int kListClassIDs[MemoryProfilerStats::kListCount] = {28, 43, 21, 74, 83};
    // The audio kit's labels, all counted as audio memory.
    const char* const kAudioLabelNames[] = {"FMOD", "FMODStream", "FMODSample", "FMODExtraDSP"};
    // m_ClassCounts is indexed directly by class ID, so one huge ID would size the whole vector.
    // The limit caps it at 1048576 entries, 4 MB of int32_t; objects with a larger ID still count
    // in the totals.
    const size_t kClassCountLimit = 1u << 20;

    MemoryProfilerStats* s_Stats = nullptr;
    DrawStatsCollector s_DrawStatsCollector = nullptr;

    // The profiler's ID for an object is its address, so the object has to be alive when this
    // reads it.
    int32_t ProfilerInstanceIDOfObject(ProfilerID object)
    {
        return static_cast<const Object*>(object)->GetInstanceID();
    }

    void ResetGCAllocationsHook()
    {
        if (s_Stats)
            s_Stats->ResetGCAllocations();
    }

    void RegisterGCAllocationHook(int bytes)
    {
        if (s_Stats)
            s_Stats->RegisterGCAllocation(bytes);
    }

    // Finds the labels by name among the built-in ones. The four names differ, so a label matches
    // at most once and its bytes are not added twice.
    size_t AudioLabelBytes()
    {
        size_t bytes = 0;
        for (int id = 0; id < kMemLabelCount; ++id)
        {
            const MemLabelId label(static_cast<MemLabelIdentifier>(id));
            const char* name = GetMemcatName(label);
            for (const char* audio : kAudioLabelNames)
                if (name && strcmp(name, audio) == 0)
                    bytes += GetMemoryManager().GetAllocatedMemory(label);
        }
        return bytes;
    }
}

// Matches the exact class ID, with no regard to base classes; -1 means the class has no list.
int MemoryProfilerStats::ListOfClass(int classID)
{
    for (int i = 0; i < kListCount; ++i)
        if (kListClassIDs[i] == classID)
            return i;
    return -1;
}

void MemoryProfilerStats::RegisterObject(Object* object)
{
    RegisterObjects(&object, 1);
}

void MemoryProfilerStats::RegisterObjects(Object* const* objects, size_t count)
{
    // Tallied locally so that a batch adds to each shared total once, after the lock is released.
    int assets = 0;
    int sceneObjects = 0;
    int gameObjects = 0;
    {
        Mutex::AutoLock lock(m_Lock);
        for (size_t i = 0; i < count; ++i)
        {
            Object* object = objects[i];
            const int classID = object->GetClassID();
            const int list = ListOfClass(classID);
            if (list >= 0)
            {
                // The spare integer remembers the object's slot so that UnregisterObject needs no
                // search. It is set before the push, when the size is still the coming index: with
                // three objects listed, the new one gets 3.
                object->SetSpareInteger(static_cast<int>(m_Lists[list].size()));
                m_Lists[list].push_back(object);
            }
            if (classID >= 0 && static_cast<size_t>(classID) < kClassCountLimit)
            {
                // Grows just far enough for this ID, with zeros for the gap: class 43 in an empty
                // vector makes 44 entries.
                if (m_ClassCounts.size() <= static_cast<size_t>(classID))
                    m_ClassCounts.resize(classID + 1, 0);
                m_ClassCounts[classID]++;
            }
            if (object->IsPersistent())
                assets++;
            else
            {
                sceneObjects++;
                // Game objects are counted only among scene objects; a persistent one counts as an
                // asset alone.
                gameObjects += classID == kGameObjectClassID ? 1 : 0;
            }
        }
    }
    m_AssetCount += assets;
    m_SceneObjectCount += sceneObjects;
    m_GameObjectCount += gameObjects;
}

// Needs the object still intact, since its class ID, spare integer and persistence decide which
// counts go down.
void MemoryProfilerStats::UnregisterObject(Object* object)
{
    const int classID = object->GetClassID();
    {
        Mutex::AutoLock lock(m_Lock);
        const int list = ListOfClass(classID);
        const int index = object->GetSpareInteger();
        // The spare integer counts as a slot only if that slot holds this very object; otherwise
        // the lists stay as they are.
        if (list >= 0 && index >= 0 && static_cast<size_t>(index) < m_Lists[list].size() && m_Lists[list][index] == object)
        {
            // Fills the gap with the last entry, so removal takes constant time but does not keep
            // the order: removing A from A, B, C leaves C, B, with C's index now 0. When the
            // object is itself the last entry, last is the same object, so its index is reset to
            // -1 only after the move.
            Object* last = m_Lists[list].back();
            m_Lists[list][index] = last;
            last->SetSpareInteger(index);
            m_Lists[list].pop_back();
            object->SetSpareInteger(-1);
        }
        if (classID >= 0 && static_cast<size_t>(classID) < m_ClassCounts.size())
            m_ClassCounts[classID]--;
    }
    if (object->IsPersistent())
        m_AssetCount--;
    else
    {
        m_SceneObjectCount--;
        if (classID == kGameObjectClassID)
            m_GameObjectCount--;
    }
}

void MemoryProfilerStats::ChangePersistancyflag(int32_t instanceID, bool wasPersistent, bool isPersistent)
{
    if (wasPersistent == isPersistent || !Thread::CurrentThreadIsMainThread())
        return;
    Object* object = Object::IDToPointer(instanceID);
    if (!object)
        return;
    const int gameObject = object->GetClassID() == kGameObjectClassID ? 1 : 0;
    // Signed step towards the scene count: an asset becoming a scene object gives 1, so assets
    // drop by one and scene objects rise by one; the opposite change gives -1. Game objects follow
    // the scene count.
    const int toScene = wasPersistent ? 1 : -1;
    m_AssetCount -= toScene;
    m_SceneObjectCount += toScene;
    m_GameObjectCount += toScene * gameObject;
}

void MemoryProfilerStats::RegisterGCAllocation(int bytes)
{
    m_GCAllocationCount++;
    m_GCAllocatedBytes += bytes;
}

void MemoryProfilerStats::ResetGCAllocations()
{
    m_GCAllocationCount = 0;
    m_GCAllocatedBytes = 0;
}

// Returns a copy so the caller can walk it without holding m_Lock. The copy holds plain pointers
// and does not keep the objects alive.
std::vector<Object*> MemoryProfilerStats::GetList(ListKind kind)
{
    Mutex::AutoLock lock(m_Lock);
    return m_Lists[kind];
}

std::vector<int32_t> MemoryProfilerStats::GetClassCounts()
{
    Mutex::AutoLock lock(m_Lock);
    return m_ClassCounts;
}

// A repeated call keeps the existing instance and its counts, and sets the reader again.
void InitializeMemoryProfilerStats()
{
    if (!s_Stats)
        s_Stats = KORVI_NEW(MemoryProfilerStats, kMemProfiler)();
    profiler_set_instance_id_reader(&ProfilerInstanceIDOfObject);
}

void CleanupMemoryProfilerStats()
{
    if (s_Stats)
        KORVI_DELETE(s_Stats, kMemProfiler);
}

MemoryProfilerStats* GetMemoryProfilerStats() { return s_Stats; }

void profiler_register_object(Object* object)
{
    if (s_Stats && object)
        s_Stats->RegisterObject(object);
}

// Null entries are not filtered here, unlike in profiler_register_object: RegisterObjects
// dereferences each one.
void profiler_register_objects(Object* const* objects, size_t count)
{
    if (s_Stats && count != 0)
        s_Stats->RegisterObjects(objects, count);
}

void profiler_unregister_object(Object* object)
{
    if (s_Stats && object)
        s_Stats->UnregisterObject(object);
}

void profiler_change_persistancy(int32_t instanceID, bool wasPersistent, bool isPersistent)
{
    if (s_Stats)
        s_Stats->ChangePersistancyflag(instanceID, wasPersistent, isPersistent);
}

void SetDrawStatsCollector(DrawStatsCollector collector) { s_DrawStatsCollector = collector; }

void CollectMemoryAllocationStats(MemoryStats& stats)
{
    MemoryManager& memory = GetMemoryManager();
    // Without an instance the object and managed allocation fields keep whatever the caller had in
    // them.
    if (s_Stats)
    {
        int32_t* counts[MemoryProfilerStats::kListCount] = {&stats.textureCount, &stats.meshCount, &stats.materialCount,
                                                            &stats.animationClipCount, &stats.audioClipCount};
        uint64_t* bytes[MemoryProfilerStats::kListCount] = {&stats.textureBytes, &stats.meshBytes, &stats.materialBytes,
                                                            &stats.animationClipBytes, &stats.audioClipBytes};
        for (int i = 0; i < MemoryProfilerStats::kListCount; ++i)
        {
            // Sizes are asked for on the copy, outside m_Lock, so threads registering objects do
            // not wait for the whole walk.
            const std::vector<Object*> list = s_Stats->GetList(static_cast<MemoryProfilerStats::ListKind>(i));
            *counts[i] = static_cast<int32_t>(list.size());
            *bytes[i] = 0;
            for (Object* object : list)
                *bytes[i] += object->GetRuntimeMemorySize();
        }
        stats.assetCount = s_Stats->GetAssetCount();
        stats.sceneObjectCount = s_Stats->GetSceneObjectCount();
        stats.gameObjectCount = s_Stats->GetGameObjectCount();
        stats.classCounts = s_Stats->GetClassCounts();
        stats.gcAllocationCount = s_Stats->GetGCAllocationCount();
        stats.gcAllocatedBytes = s_Stats->GetGCAllocatedBytes();
    }
    stats.totalObjectCount = static_cast<int32_t>(Object::GetLoadedObjectCount());
    BaseAllocator* profilerAllocator = memory.GetAllocator(kMemProfiler);
    stats.profilerUsed = profilerAllocator ? profilerAllocator->GetAllocatedMemorySize() : 0;
    stats.profilerReserved = profilerAllocator ? profilerAllocator->GetReservedMemorySize() : 0;
    stats.audioUsed = stats.audioReserved = AudioLabelBytes();
    const uint64_t used = GetUsedHeapSize();
    const uint64_t counted = stats.profilerUsed + stats.audioUsed;
    // The engine's share is what remains of the heap after the profiler and audio. The values are
    // unsigned and read one after another, so a larger subtrahend gives 0 instead of wrapping: 100
    // used with 120 counted yields 0.
    stats.engineUsed = used > counted ? used - counted : 0;
    const int64_t managedUsed = scripting_gc_get_used_size();
    const int64_t managedHeap = scripting_gc_get_heap_size();
    // A negative size from the scripting backend becomes 0; cast directly it would turn into a
    // huge unsigned value.
    stats.managedUsed = managedUsed > 0 ? static_cast<uint64_t>(managedUsed) : 0;
    stats.managedReserved = managedHeap > 0 ? static_cast<uint64_t>(managedHeap) : 0;
    stats.gfxUsed = stats.gfxReserved = MemoryManager::m_RegisteredGfxDriverMemory.load();
    stats.totalUsed = stats.engineUsed + stats.managedUsed + stats.profilerUsed + stats.gfxUsed;
    const uint64_t reserved = memory.GetTotalReservedMemory();
    const uint64_t reservedCounted = stats.profilerReserved + stats.audioReserved;
    stats.engineReserved = reserved > reservedCounted ? reserved - reservedCounted : 0;
    stats.totalReserved = stats.managedReserved + stats.engineReserved + stats.profilerReserved + stats.gfxReserved;
    const int virtualMB = systeminfo::GetUsedVirtualMemoryMB();
    // Widened before multiplying, since 4096 MB is already 4294967296 bytes, one more than 32 bits
    // can hold.
    stats.virtualMemoryUsed = virtualMB > 0 ? static_cast<uint64_t>(virtualMB) * 1048576u : 0;
}

// Each module is optional: the section of an absent one is left as the caller passed it.
void CollectProfilerStats(AllProfilerStats& stats)
{
    CollectMemoryAllocationStats(stats.memoryStats);
    if (s_DrawStatsCollector)
        s_DrawStatsCollector(stats.drawStats);
    if (KorviProfiler* profiler = KorviProfiler::Get())
        profiler->GetDebugStats(stats.debugStats);
    if (IAudio* audio = GetIAudio())
        audio->GetProfilerStats(stats.audioStats);
    if (IPhysics* physics = GetIPhysics())
        physics->GetProfilerStats(stats.physicsStats);
    if (IPhysics2D* physics2D = GetIPhysics2D())
        physics2D->GetProfilerStats(stats.physics2DStats);
    if (INetwork* network = GetINetwork())
    {
        // The transport fills the words it knows; the others stay as they are.
        NetworkOperationStats operations;
        NetworkMessageStats messages;
        // The copies below use the size of words in both directions, so a difference in size would
        // read or write past one of the blocks.
        static_assert(sizeof(operations.words) == sizeof(stats.networkOperationStats), "operation block size");
        static_assert(sizeof(messages.words) == sizeof(stats.networkMessageStats), "message block size");
        // Seeded with the current values because the whole blocks are copied back afterwards;
        // words the transport does not set would otherwise overwrite them with something else.
        memcpy(operations.words, stats.networkOperationStats, sizeof(operations.words));
        memcpy(messages.words, stats.networkMessageStats, sizeof(messages.words));
        network->GetProfilerStats(operations);
        network->GetProfilerStats(messages);
        memcpy(stats.networkOperationStats, operations.words, sizeof(operations.words));
        memcpy(stats.networkMessageStats, messages.words, sizeof(messages.words));
    }
}

// Two lines without a final line break, the second such as "Objects: 1200".
std::string GetMiniMemoryOverview()
{
    std::string text = "Allocated: ";
    text += FormatBytes(static_cast<int64_t>(GetUsedHeapSize())).c_str();
    char objects[64];
    snprintf(objects, sizeof(objects), "Objects: %i", static_cast<int>(Object::GetLoadedObjectCount()));
    text += "\n";
    text += objects;
    return text;
}

void InstallMemoryProfilerStatsHooks()
{
    // Starts from the installed hooks and replaces three, so SetHooks does not drop the others.
    ProfilerHooks hooks = KorviProfiler::GetHooks();
    hooks.collectStats = &CollectProfilerStats;
    hooks.resetGCAllocations = &ResetGCAllocationsHook;
    hooks.registerGCAllocation = &RegisterGCAllocationHook;
    KorviProfiler::SetHooks(hooks);
}
