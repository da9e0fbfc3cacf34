/*
 * Keeps the storage path handed over at start-up, composes the persistent path from it for the
 * engine, and passes on the system language and the host's device identifier. The storage path has
 * to be set before ApplyPersistentDataPath runs, because the composed path is empty until then.
 * The stored string lives on the heap until the registered cleanup deletes it.
 */
#include "PlatformDependent/LYRPlayer/LYRSystemInfo.h"
#include "External/Zorbex/Zorbex.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    core::string* s_AppStoragePath = nullptr;

    void ReleaseStoragePath(void*)
    {
        delete s_AppStoragePath;
        // Back to null, so that a later read falls back to the empty string and a later set
        // allocates again.
        s_AppStoragePath = nullptr;
    }
    RegisterRuntimeInitializeAndCleanup s_LYRSystemInfoCleanup(nullptr, ReleaseStoragePath, 0);
}

namespace LYRSystemInfo
{
    void SetPersistentDataPath(const core::string& path)
    {
        if (s_AppStoragePath == nullptr)
            s_AppStoragePath = new core::string();
        *s_AppStoragePath = path;
    }

    const core::string& GetAppStoragePath()
    {
        static const core::string kEmpty;
        return s_AppStoragePath != nullptr ? *s_AppStoragePath : kEmpty;
    }

    core::string ComposePersistentDataPath(const core::string& productName)
    {
        const core::string& storage = GetAppStoragePath();
        // Without this check an unset storage path would yield a path made only of _persist and
        // the product name.
        if (storage.empty())
            return core::string();
        return AppendPathName(AppendPathName(storage, "_persist"), productName);
    }

    void ApplyPersistentDataPath()
    {
        const PlayerSettings* settings = GetPlayerSettingsPtr();
        systeminfo::SetPersistentDataPath(ComposePersistentDataPath(settings != nullptr ? settings->productName : core::string()));
    }

    void SetSystemLanguage(int language)
    {
        // Checked before the cast, so that only indices inside the list reach the engine.
        if (language < 0 || language >= kSystemLanguageCount)
        {
            printf_console("ERROR: Selected language was not found.\n");
            return;
        }
        systeminfo::StoreSystemLanguage(static_cast<SystemLanguage>(language));
    }
}

core::string LYRSystemInfo::GetHostDeviceUniqueIdentifier()
{
    ZorbexOpenAPI::IZXOpenAPI* api = ZorbexOpenAPI::IZXOpenAPI::GetInstance();
    // A missing interface and a null identifier both end as an empty string.
    const char* id = api != nullptr ? api->GetDUid() : nullptr;
    return id != nullptr ? core::string(id) : core::string();
}
