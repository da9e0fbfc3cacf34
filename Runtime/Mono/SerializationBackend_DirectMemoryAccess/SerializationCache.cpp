/*
 * Finds, builds and drops the record of compiled command queues that belongs to a class's script
 * cache. A lookup loads the record pointer, builds and publishes a whole record when there is
 * none, then scans its entries for the asked kind. A published record is not extended, so a
 * builder takes part only in records built after it was registered. The builder set has its own
 * mutex, while the record pointer is shared through atomic operations alone.
 */
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCache.h"
#include <set>
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransfer.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Builders register at module start and leave at module cleanup, on the
    // main thread; the loading thread reads the set while it builds records.
    Mutex& CacheBuildersMutex()
    {
        static Mutex s_Mutex;
        return s_Mutex;
    }
    std::set<SerializationCacheBuilder>& CacheBuilders()
    {
        static std::set<SerializationCacheBuilder>* s_Builders = new std::set<SerializationCacheBuilder>();
        return *s_Builders;
    }

    void DropSerializationData(MonoScriptCache* cache)
    {
        // The exchange empties the pointer before the delete, so the cache does not point at a
        // freed record, and the next lookup finds null and builds again.
        DeleteCachedSerializationData(cache->serializationData.exchange(nullptr));
    }
}

bool CachedSerializationData::AddEntry(ScriptingClassPtr klass, unsigned char kind, unsigned char referencesOnly,
                                       const std::vector<SerializationCommand>& commands)
{
    // Tested before count moves, so count stays within the array: with 9 entries in place, the
    // tenth call returns false and leaves the record as it was.
    if (count >= kMaxCachedSerializationEntries)
    {
        ErrorStringMsg("The serialization cache of class '%s' is full (%d entries): transfer kind %d compiles its queue on every transfer.",
                       klass != nullptr ? scripting_class_get_name(klass) : "", int(kMaxCachedSerializationEntries), int(kind));
        return false;
    }
    CachedSerializationEntry& entry = entries[count++];
    entry.kind = kind;
    entry.referencesOnly = referencesOnly;
    entry.commands = commands;
    return true;
}

CachedSerializationData* BuildSerializationCacheFor(ScriptingClassPtr klass, bool& depthErrorReported)
{
    CachedSerializationData* data = new CachedSerializationData();
    AddBuiltinSerializationCacheEntries(klass, *data, depthErrorReported);
    std::set<SerializationCacheBuilder> builders;
    {
        // The set is copied under the lock and the builders run after its release, so the mutex is
        // not held while queues are compiled.
        Mutex::AutoLock lock(CacheBuildersMutex());
        builders = CacheBuilders();
    }
    for (SerializationCacheBuilder builder : builders)
        builder(klass, *data, depthErrorReported);
    return data;
}

const std::vector<SerializationCommand>* FindCommandsInCache(MonoScriptCache* cache, unsigned char kind, unsigned char referencesOnly,
                                                             bool& depthErrorReported)
{
    if (cache == nullptr || cache->klass == nullptr)
        return nullptr;
    // Acquire pairs with the release half of the exchange below: a thread that sees the pointer
    // also sees the finished entries behind it.
    CachedSerializationData* data = cache->serializationData.load(std::memory_order_acquire);
    if (data == nullptr)
    {
        CachedSerializationData* built = BuildSerializationCacheFor(cache->klass, depthErrorReported);
        CachedSerializationData* expected = nullptr;
        if (cache->serializationData.compare_exchange_strong(expected, built, std::memory_order_acq_rel))
            data = built;
        else
        {
            // Another thread published first. The failed exchange has put its record into
            // expected, and the local one was never visible to others, so it can be deleted at
            // once.
            DeleteCachedSerializationData(built);
            data = expected;
        }
    }
    for (int i = 0; i < data->count; i++)
        if (data->entries[i].kind == kind && data->entries[i].referencesOnly == referencesOnly)
            return &data->entries[i].commands;
    return nullptr;
}

void DeleteCachedSerializationData(CachedSerializationData* data)
{
    delete data;
}

// Queues handed out by FindCommandsInCache point into these records and dangle after this call.
void DeleteAllCachedSerializationData()
{
    if (ScriptingManager* manager = GetScriptingManagerPtr())
        manager->ForEachScriptCache(&DropSerializationData);
}

void RegisterSerializationCacheBuilder(SerializationCacheBuilder builder)
{
    Mutex::AutoLock lock(CacheBuildersMutex());
    CacheBuilders().insert(builder);
}

void UnregisterSerializationCacheBuilder(SerializationCacheBuilder builder)
{
    Mutex::AutoLock lock(CacheBuildersMutex());
    CacheBuilders().erase(builder);
}
