#pragma once
// The compiled command queues of one script class, one per transfer kind,
// kept with the class's script cache (MonoScriptCache). The record is built
// whole on the first transfer that asks for it and installed by
// compare-and-swap: two threads racing for the first transfer both build
// one, one record wins and the other is deleted. A finished record never
// changes and is read without a lock.
//
// Kinds 1, 3, 5, 6 and 7 are built here; further kinds (the JSON module's 8
// and 9) come from registered cache builders. A record holds at most
// kMaxCachedSerializationEntries queues: a builder that would add more is
// refused with an error, and that kind compiles a temporary queue per
// transfer instead.
#include <vector>
#include "Runtime/Scripting/SerializationCommandQueue.h"

class MonoScriptCache;

// Transfer kind codes of the request signature (code 4 is not used).
enum SerializationKindCode
{
    kSerializationKindStreamedRead = 1,
    kSerializationKindStreamedReadSwapped = 2,  // never cached
    kSerializationKindStreamedWrite = 3,
    kSerializationKindSafeRead = 5,
    kSerializationKindProxy = 6,
    kSerializationKindRemap = 7
};

enum { kMaxCachedSerializationEntries = 9 };

struct CachedSerializationEntry
{
    unsigned char kind = 0;
    unsigned char referencesOnly = 0;
    std::vector<SerializationCommand> commands;
};

struct CachedSerializationData
{
    int count = 0;
    CachedSerializationEntry entries[kMaxCachedSerializationEntries];

    // Appends a queue; false (and an error naming the class) when the
    // record is full.
    bool AddEntry(ScriptingClassPtr klass, unsigned char kind, unsigned char referencesOnly,
                  const std::vector<SerializationCommand>& commands);
};

// The queue of that signature in the class's record, building the record
// on first use; null for a null cache or a kind nobody built.
const std::vector<SerializationCommand>* FindCommandsInCache(MonoScriptCache* cache, unsigned char kind, unsigned char referencesOnly,
                                                             bool& depthErrorReported);
// A new record with the built-in kinds and those of every registered builder.
CachedSerializationData* BuildSerializationCacheFor(ScriptingClassPtr klass, bool& depthErrorReported);
// Null is accepted.
void DeleteCachedSerializationData(CachedSerializationData* data);
// Drops the records of every script cache, so that the next transfer builds
// them again (assemblies were loaded again). Main thread, no transfer running.
void DeleteAllCachedSerializationData();

// A builder adds its kinds' entries to a record being built.
typedef void (*SerializationCacheBuilder)(ScriptingClassPtr klass, CachedSerializationData& data, bool& depthErrorReported);
void RegisterSerializationCacheBuilder(SerializationCacheBuilder builder);
void UnregisterSerializationCacheBuilder(SerializationCacheBuilder builder);
