/*
 * Remembers which method a class has for a name, so that sending the same message again need not
 * search the class. A lookup hashes the name and tries one map under the class and that hash; on a
 * miss it searches the class and stores the answer, even when nothing was found. The map is made
 * at start-up or by the first lookup, whichever comes first, emptied after a script domain reload
 * and deleted at clean-up. It has no lock, so its callers must share one thread.
 */
#include "Runtime/Mono/LazyScriptCache.h"
#include <cstring>
#include <string>
#include <unordered_map>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    struct Key
    {
        ScriptingClassPtr klass;
        uint32_t hash;
        bool operator==(const Key& other) const { return klass == other.klass && hash == other.hash; }
    };

    struct KeyHash
    {
        // The multiplication spreads the 32-bit name hash over a 64-bit word before it is mixed
        // with the hash of the class pointer.
        size_t operator()(const Key& key) const { return std::hash<const void*>()(key.klass) ^ (static_cast<size_t>(key.hash) * 0x9E3779B97F4A7C15ull); }
    };

    // The name is kept so that an empty entry, too, can be told apart from
    // another name of the same hash.
    struct Entry
    {
        ScriptingMethodMono method;
        std::string name;
    };
    typedef std::unordered_map<Key, Entry, KeyHash> MethodMap;
    MethodMap* s_Methods = nullptr;

    uint32_t HashName(const char* name)
    {
        return MurmurHash2A(name, strlen(name), kLazyScriptCacheSeed);
    }

    ScriptingMethodMono Lookup(ScriptingClassPtr klass, const char* name)
    {
        return Scripting::GetMethodWithSearchOptions(klass, name, ScriptingMethodFiltering::kFilterInstanceOnly);
    }

    void Clear() { LazyScriptCache::ClearCache(); }
    void Initialize(void*) { LazyScriptCache::StaticInitialize(); }
    void Destroy(void*) { LazyScriptCache::StaticDestroy(); }

    RegisterRuntimeInitializeAndCleanup s_Registration(Initialize, Destroy, 0);
}

namespace LazyScriptCache
{
    void StaticInitialize()
    {
        // Start-up and first use can both lead here, and a second pass would leak the map and
        // register the callback twice.
        if (s_Methods != nullptr)
            return;
        s_Methods = new MethodMap();
        // Class and method handles belong to the loaded script domain, so entries must not outlive
        // a reload.
        GlobalCallbacks::Get().scriptDomainReloaded.Register(Clear);
    }

    void StaticDestroy()
    {
        GlobalCallbacks::Get().scriptDomainReloaded.Unregister(Clear);
        delete s_Methods;
        s_Methods = nullptr;
    }

    ScriptingMethodMono FindAndCacheMethod(ScriptingClassPtr klass, const char* name)
    {
        if (s_Methods == nullptr)
            StaticInitialize();
        const Key key = {klass, HashName(name)};
        auto found = s_Methods->find(key);
        if (found != s_Methods->end())
        {
            // The name stored first keeps the entry. A colliding name is searched for on each
            // call, which is slower but gives the right method.
            if (found->second.name == name)
                return found->second.method;
            // Another name with the same hash owns the entry.
            return Lookup(klass, name);
        }
        ScriptingMethodMono method = Lookup(klass, name);
        s_Methods->insert(std::make_pair(key, Entry{method, name}));
        return method;
    }

    void ClearCache()
    {
        if (s_Methods != nullptr)
            s_Methods->clear();
    }

    size_t GetCachedCount()
    {
        return s_Methods != nullptr ? s_Methods->size() : 0;
    }

    // Files the method under the hash of nameForHash but with the method's own name, so that
    // looking up nameForHash finds an entry whose name differs and has to search afresh.
    void StoreForTests(ScriptingClassPtr klass, const char* nameForHash, ScriptingMethodMono method)
    {
        if (s_Methods == nullptr)
            StaticInitialize();
        (*s_Methods)[Key{klass, HashName(nameForHash)}] = Entry{method, method.IsNull() ? std::string() : scripting_method_get_name(method)};
    }
}

namespace Scripting
{
    ScriptingMethodMono FindMethodCached(ScriptingClassPtr klass, const char* name)
    {
        return LazyScriptCache::FindAndCacheMethod(klass, name);
    }
}
