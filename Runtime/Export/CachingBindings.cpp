/*
 * Answers script calls about asset caches, crash reports and the mouse cursor with little state of
 * its own. Most calls turn their script arguments into native ones and pass them to the caching
 * manager, the current cache, the cursor code or the screen manager. Where the current cache or
 * screen manager is absent, a fixed answer is given or the request is dropped. Building the cache
 * index is the one longer path: it looks up the record's fields, makes a managed array and writes
 * each record into it in place.
 */
#include "Runtime/Export/CachingBindings.h"
#include <cstring>
#include "Runtime/GameCode/Cursors.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kCachingBindingsSource[] = "artifacts/generated/common/runtime/CachingBindings.gen";
}

namespace
{
    // A null script string becomes empty text, so callers have characters to pass on. They use
    // c_str() on the returned temporary, which lasts only until the end of the calling statement
    // and must not be kept.
    std::string CachingText(const ICallString& text) { return text.IsNull() ? std::string() : text.AsUTF8().str(); }

    // The offset of a value type's field inside an unboxed element.
    size_t UnboxedOffset(MonoClassField* field) { return mono_field_get_offset(field) - sizeof(MonoObject); }
}

namespace CachingBindings
{
    bool CleanCache(ScriptingExceptionRecord&)
    {
        // With no current cache, nothing is cleaned and the answer is false.
        Cache* cache = GetCachingManager().GetCurrentCache();
        return cache != nullptr && cache->CleanCache();
    }

    bool CleanNamedCache(ICallString name, ScriptingExceptionRecord&) { return GetCachingManager().CleanCache(CachingText(name).c_str()); }

    bool IsVersionCached(ICallString url, Hash128& hash, ScriptingExceptionRecord&)
    {
        return GetCachingManager().IsCached(CachingText(url).c_str(), hash);
    }

    bool MarkAsUsed(ICallString url, Hash128& hash, ScriptingExceptionRecord&)
    {
        return GetCachingManager().MarkAsUsed(CachingText(url).c_str(), hash);
    }

    ScriptingArrayPtr GetIndex(ScriptingExceptionRecord&)
    {
        ScriptingClassPtr klass = GetCoreScriptingClasses().cacheIndex;
        MonoClassField* nameField = klass != nullptr ? mono_class_get_field_from_name(klass, "name") : nullptr;
        MonoClassField* bytesField = klass != nullptr ? mono_class_get_field_from_name(klass, "bytesUsed") : nullptr;
        MonoClassField* expiresField = klass != nullptr ? mono_class_get_field_from_name(klass, "expires") : nullptr;
        // A missing class leaves all three fields null, so this one test covers both a missing
        // class and a missing field, before anything is allocated.
        if (nameField == nullptr || bytesField == nullptr || expiresField == nullptr)
        {
            KORVI_BINDING_ERROR(kCachingBindingsSource, "%s", "The engine assembly has no CacheIndex with name, bytesUsed and expires.");
            return nullptr;
        }
        const GlobalCachingManager::CacheList& caches = GetGlobalCachingManager().GetCacheIndices();
        MonoArray* array = mono_array_new(mono_domain_get(), klass, caches.size());
        // The stride comes from the array's own class, because the managed runtime decides the
        // record's size and padding.
        const int elementSize = mono_array_element_size(mono_object_get_class(reinterpret_cast<MonoObject*>(array)));
        for (size_t i = 0; i < caches.size(); i++)
        {
            Cache& cache = *caches[i];
            // The string first: making it may move the array; the element's
            // address is taken after.
            MonoString* name = mono_string_new(mono_domain_get(), cache.GetName().c_str());
            char* element = mono_array_addr_with_size(array, elementSize, i);
            // The name is a managed reference inside the record, so the collector must be told of
            // the store. A plain copy could leave it unaware that the array holds the string.
            mono_gc_wbarrier_generic_store(element + UnboxedOffset(nameField), reinterpret_cast<MonoObject*>(name));
            // The record's counter is 32-bit: the low half of the cache's.
            const int32_t used = static_cast<int32_t>(static_cast<uint64_t>(cache.GetCachingDiskSpaceUsed()) & 0xFFFFFFFFu);
            const int32_t expires = cache.GetExpiration();
            // These two fields are plain integers, so they need no barrier. The mask above makes a
            // cache of 4294967301 bytes (2^32 + 5) appear here as 5.
            memcpy(element + UnboxedOffset(bytesField), &used, sizeof(used));
            memcpy(element + UnboxedOffset(expiresField), &expires, sizeof(expires));
        }
        return array;
    }

    void SetExpirationDelay(int seconds, ScriptingExceptionRecord&)
    {
        if (Cache* cache = GetCachingManager().GetCurrentCache())
            cache->SetExpirationDelay(seconds);
    }

    ScriptingArrayPtr GetCrashReports(ScriptingExceptionRecord&)
    {
        return mono_array_new(mono_domain_get(), mono_get_string_class(), 0);
    }

    void GetCrashReportData(ICallString, double& secondsSinceUnixEpoch, ScriptingStringPtr* text, ScriptingExceptionRecord&)
    {
        secondsSinceUnixEpoch = 0.0;
        // The out parameter is a slot for a managed reference, hence the barrier. It receives an
        // empty string, not null, whatever report was asked for.
        mono_gc_wbarrier_generic_store(text, reinterpret_cast<MonoObject*>(scripting_string_new("")));
    }

    void SetCursor(ScriptingObjectOfType<Texture2D> texture, Vector2f& hotspot, int mode, ScriptingExceptionRecord&)
    {
        Cursors::SetCursor(texture.GetPtr(), hotspot, static_cast<CursorMode>(mode));
    }

    bool GetCursorVisible(ScriptingExceptionRecord&)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        return screen == nullptr || screen->GetShowCursor();
    }

    void SetCursorVisible(bool visible, ScriptingExceptionRecord&)
    {
        // Without a screen manager the request is dropped, and GetCursorVisible goes on answering
        // true.
        if (ScreenManager* screen = GetScreenManagerPtr())
            screen->SetShowCursor(visible);
    }

    int GetCursorLockState(ScriptingExceptionRecord&)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        return screen != nullptr ? screen->GetLockCursor() : 0;
    }

    void SetCursorLockState(int mode, ScriptingExceptionRecord&)
    {
        if (ScreenManager* screen = GetScreenManagerPtr())
            screen->SetLockCursor(mode);
    }
}
