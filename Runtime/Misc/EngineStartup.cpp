#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Misc/StaticallyLinkedModules.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
    // The persistent manager start-up made (clean-up destroys only that one).
    PersistentManager* s_OwnedPersistentManager = nullptr;
}

namespace
{
    // The application folder the built-in resource file is found under (empty: none given).
    core::string& BuiltinResourcesAppPath()
    {
        static core::string s_Path;
        return s_Path;
    }

    void ApplyBuiltinResourceRemaps()
    {
        if (GetPersistentManagerPtr() == nullptr)
            return;
        // A remap is only added while absent: the earlier one goes first.
        GetPersistentManager().SetPathRemap("library/korvi default resources", core::string());
        if (!BuiltinResourcesAppPath().empty())
            GetPersistentManager().SetPathRemap("library/korvi default resources",
                AppendPathName(BuiltinResourcesAppPath(), "resources/Data/Resources/korvi default resources"));
    }
}

void AddPathRemapsForBuiltinResources(const core::string& appPath)
{
    // "library/korvi default resources" -> appPath/resources/Data/Resources/korvi default resources,
    // now or once the persistent manager exists.
    BuiltinResourcesAppPath() = appPath;
    ApplyBuiltinResourceRemaps();
}

bool InitializeEngineNoGraphics()
{
    Thread::SetMainThreadID();
    RegisterAllClasses();
    Object::InitializeAllClasses();
    ManagerContextInitializeClasses();
    InitRenderBufferManager();
    // Files (the global managers first of all) are read through it.
    InitializeAsyncReadManager();
    GameObject::InitializeMessageIdentifiers();
    ModuleManager::Load(&RegisterStaticallyLinkedModules);
    ModuleManager::Get().m_InitializeCallbacks.Invoke();
    InitScreenManager();
    Object::CallInitializeClass();
    InitializeBatchDelete();
    // Scenes and assets are read through the persistent manager; one that a
    // host or test installed before is kept (and not destroyed at clean-up).
    if (GetPersistentManagerPtr() == nullptr)
    {
        InitializeAsyncReadManager();
        InitPathNamePersistentManager();
        s_OwnedPersistentManager = GetPersistentManagerPtr();
    }
    ApplyBuiltinResourceRemaps();
    return true;
}


void CleanupOwnedPersistentManager()
{
    if (s_OwnedPersistentManager != nullptr && GetPersistentManagerPtr() == s_OwnedPersistentManager)
        CleanupPersistentManager();
    s_OwnedPersistentManager = nullptr;
}
