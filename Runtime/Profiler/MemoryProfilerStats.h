#pragma once
// The live object counts the profiler's frames report: lists of the objects
// of the five heaviest asset classes (exactly Texture2D 28, Mesh 43,
// Material 21, AnimationClip 74, AudioClip 83; each object keeps its
// position in its list in its spare integer), per-class counts, persistent
// and scene counts, and the managed allocations of the current frame.
//
// Threads: objects come and go on any thread (the loading thread makes them
// too); the lists and class counts are kept under their own lock, the scalar
// counts are atomic. The managed-allocation totals are reset on the main
// thread at a profiler frame's begin.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/Threads/Mutex.h"

class Object;
struct AllProfilerStats;
struct MemoryStats;
struct DrawStats;

class MemoryProfilerStats
{
public:
    enum ListKind { kTextures, kMeshes, kMaterials, kAnimationClips, kAudioClips, kListCount };

    void RegisterObject(Object* object);
    // Several at once, under one taking of the lock (objects enter the
    // object table in batches).
    void RegisterObjects(Object* const* objects, size_t count);
    void UnregisterObject(Object* object);
    // Only on the main thread, only when the flags differ.
    void ChangePersistancyflag(int32_t instanceID, bool wasPersistent, bool isPersistent);
    void RegisterGCAllocation(int bytes);
    void ResetGCAllocations();

    // Copies (under the lock) for the statistics.
    std::vector<Object*> GetList(ListKind kind);
    std::vector<int32_t> GetClassCounts();
    int GetAssetCount() const { return m_AssetCount.load(); }
    int GetSceneObjectCount() const { return m_SceneObjectCount.load(); }
    int GetGameObjectCount() const { return m_GameObjectCount.load(); }
    int GetGCAllocationCount() const { return m_GCAllocationCount.load(); }
    int64_t GetGCAllocatedBytes() const { return m_GCAllocatedBytes.load(); }

    static int ListOfClass(int classID);

private:
    Mutex m_Lock;
    std::vector<Object*> m_Lists[kListCount];
    std::vector<int32_t> m_ClassCounts;
    std::atomic<int> m_AssetCount{0};
    std::atomic<int> m_SceneObjectCount{0};
    std::atomic<int> m_GameObjectCount{0};
    std::atomic<int> m_GCAllocationCount{0};
    std::atomic<int64_t> m_GCAllocatedBytes{0};
};

void InitializeMemoryProfilerStats();
void CleanupMemoryProfilerStats();
// Null before initialisation and after clean-up.
MemoryProfilerStats* GetMemoryProfilerStats();

// The object table's hooks.
void profiler_register_object(Object* object);
void profiler_register_objects(Object* const* objects, size_t count);
void profiler_unregister_object(Object* object);
void profiler_change_persistancy(int32_t instanceID, bool wasPersistent, bool isPersistent);

// The blocks of a saved frame this area fills; the graphics device's block
// comes from CollectDrawStats, installed with the device (a hook).
void CollectProfilerStats(AllProfilerStats& stats);
void CollectMemoryAllocationStats(MemoryStats& stats);
typedef void (*DrawStatsCollector)(DrawStats& stats);
void SetDrawStatsCollector(DrawStatsCollector collector);
// The memory manager's total allocated bytes.
size_t GetUsedHeapSize();
// "Allocated: <bytes>" then "Objects: <count>".
std::string GetMiniMemoryOverview();
// The profiler hooks this area fills.
void InstallMemoryProfilerStatsHooks();
