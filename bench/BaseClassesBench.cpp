// ID-table lookups and PPtr dereferences of resident objects, against a plain
// std::unordered_map from ID to pointer, and the typed dereference (which
// checks the object's class) against the same look-up without the check.
// Each iteration looks up 100,000 IDs.
#include <benchmark/benchmark.h>
#include <unordered_map>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"

namespace
{
    const int kObjectCount = 100000;

    struct Objects
    {
        std::vector<int> ids;
        std::vector<int> order;  // lookup order: a fixed shuffle
        std::unordered_map<int, Object*> plainMap;
        // The ID table's own type and settings, without its lock: shows what
        // the reader lock of the engine's lookup costs.
        InstanceIdToObjectPtrHashMap& bareTable = *new InstanceIdToObjectPtrHashMap();

        Objects()
        {
            bareTable.set_empty_key(Object::kIDTableEmptyKey);
            bareTable.set_deleted_key(Object::kIDTableDeletedKey);
            bareTable.resize(Object::kIDTableInitialBuckets / 2 - 1);
            BaseObjectManager::StaticInitialize();
            RegisterAllClasses();
            Object::InitializeAllClasses();
            for (int i = 0; i < kObjectCount; i++)
            {
                Object* object = Object::Produce(18, 0, kMemBaseObject, kCreateObjectDefault);
                ids.push_back(object->GetInstanceID());
                plainMap[object->GetInstanceID()] = object;
                bareTable.insert(InstanceIdToObjectPair(object->GetInstanceID(), object));
            }
            unsigned state = 12345;
            for (int i = 0; i < kObjectCount; i++)
            {
                state = state * 1103515245u + 12345u;
                order.push_back(ids[state % kObjectCount]);
            }
        }
    };

    Objects& GetObjects()
    {
        static Objects objects;
        return objects;
    }

    void BM_IDTableLookup(benchmark::State& state)
    {
        Objects& objects = GetObjects();
        for (auto _ : state)
            for (int id : objects.order)
                benchmark::DoNotOptimize(Object::IDToPointer(id));
        state.SetItemsProcessed(state.iterations() * kObjectCount);
    }
    BENCHMARK(BM_IDTableLookup);

    void BM_PPtrDereference(benchmark::State& state)
    {
        Objects& objects = GetObjects();
        for (auto _ : state)
            for (int id : objects.order)
            {
                PPtr<EditorExtension> reference(id);
                benchmark::DoNotOptimize(static_cast<EditorExtension*>(reference));
            }
        state.SetItemsProcessed(state.iterations() * kObjectCount);
    }
    BENCHMARK(BM_PPtrDereference);

    // The dereference as it was before it checked the class: the baseline of
    // the one above.
    void BM_PPtrDereferenceWithoutClassCheck(benchmark::State& state)
    {
        Objects& objects = GetObjects();
        for (auto _ : state)
            for (int id : objects.order)
                benchmark::DoNotOptimize(static_cast<EditorExtension*>(InstanceIDToObject(id)));
        state.SetItemsProcessed(state.iterations() * kObjectCount);
    }
    BENCHMARK(BM_PPtrDereferenceWithoutClassCheck);

    // The same two with the object used after the dereference, as callers
    // do: the class check reads the object, a cache miss the bare look-up
    // leaves to the caller.
    void BM_PPtrDereferenceAndUse(benchmark::State& state)
    {
        Objects& objects = GetObjects();
        for (auto _ : state)
            for (int id : objects.order)
            {
                PPtr<EditorExtension> reference(id);
                benchmark::DoNotOptimize(static_cast<EditorExtension*>(reference)->GetHideFlags());
            }
        state.SetItemsProcessed(state.iterations() * kObjectCount);
    }
    BENCHMARK(BM_PPtrDereferenceAndUse);

    void BM_PPtrDereferenceWithoutClassCheckAndUse(benchmark::State& state)
    {
        Objects& objects = GetObjects();
        for (auto _ : state)
            for (int id : objects.order)
                benchmark::DoNotOptimize(static_cast<EditorExtension*>(InstanceIDToObject(id))->GetHideFlags());
        state.SetItemsProcessed(state.iterations() * kObjectCount);
    }
    BENCHMARK(BM_PPtrDereferenceWithoutClassCheckAndUse);

    void BM_BareDenseHashMapLookup(benchmark::State& state)
    {
        Objects& objects = GetObjects();
        for (auto _ : state)
            for (int id : objects.order)
            {
                auto found = objects.bareTable.find(id);
                benchmark::DoNotOptimize(found != objects.bareTable.end() ? found->second : nullptr);
            }
        state.SetItemsProcessed(state.iterations() * kObjectCount);
    }
    BENCHMARK(BM_BareDenseHashMapLookup);

    void BM_UnorderedMapLookup(benchmark::State& state)
    {
        Objects& objects = GetObjects();
        for (auto _ : state)
            for (int id : objects.order)
            {
                auto found = objects.plainMap.find(id);
                benchmark::DoNotOptimize(found != objects.plainMap.end() ? found->second : nullptr);
            }
        state.SetItemsProcessed(state.iterations() * kObjectCount);
    }
    BENCHMARK(BM_UnorderedMapLookup);
}
