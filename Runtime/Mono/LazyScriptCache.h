#pragma once
// Methods looked up by name for name-based message sending, remembered per
// (class, hash of the name). Emptied after every assembly reload. Main
// thread only.
//
// Two names with one hash share an entry: a hit is checked against the
// method's own name, and a mismatch is looked up afresh (uncached), so a
// send of "A" never calls "B".
#include <cstddef>
#include "Runtime/Scripting/ScriptingTypes.h"

// The seed of the method-name hash.
const uint32_t kLazyScriptCacheSeed = 0xd00dd00d;

namespace LazyScriptCache
{
    void StaticInitialize();
    void StaticDestroy();
    ScriptingMethodMono FindAndCacheMethod(ScriptingClassPtr klass, const char* name);
    void ClearCache();
    size_t GetCachedCount();
    // Stores an entry as a colliding name would have (tests).
    void StoreForTests(ScriptingClassPtr klass, const char* nameForHash, ScriptingMethodMono method);
}

namespace Scripting
{
    ScriptingMethodMono FindMethodCached(ScriptingClassPtr klass, const char* name);
}
