#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    const ProfilerInformation gCollectGameManagers("CollectGameManagers", kLoadingProfilerGroup);

    // The object with the local file ID in the file, loaded through the
    // persistent manager as any reference to it would be; null when the
    // file or the object cannot be loaded (or there is no persistent manager).
    Object* LoadFileObject(const core::string& path, int64_t localID)
    {
        PersistentManager* manager = GetPersistentManagerPtr();
        if (manager == nullptr)
            return nullptr;
        const PPtr<Object> reference(manager->GetInstanceIDFromPathAndFileID(path, localID));
        return dynamic_pptr_cast<Object*>(reference);
    }

    bool IsSlotClassBuilt(int slot)
    {
        const int expected = GetManagerContext().m_ManagerClassIDs[slot];
        const RTTI* rtti = expected != -1 ? Object::ClassIDToRTTI(expected) : nullptr;
        return rtti != nullptr && rtti->factory != nullptr;
    }

    bool DerivesFromSlotClass(const Object* object, int slot)
    {
        int expected = GetManagerContext().m_ManagerClassIDs[slot];
        return object != nullptr && expected != -1 && object->IsDerivedFrom(expected);
    }

    // Loads the manager of the slot into it. An object of another class is
    // not stored (code reading the slot relies on its class): it is logged
    // and the slot stays empty; the object itself stays loaded from its file.
    void LoadSlot(const core::string& path, int slot)
    {
        Object* object = LoadFileObject(path, slot + 1);
        if (object != nullptr && !DerivesFromSlotClass(object, slot))
        {
            ErrorStringMsg("The global manager stored for slot %d is a %s, not a %s: the slot stays empty.", slot,
                           object->GetClassName(), ManagerContext::GetSlotClassName(slot));
            object = nullptr;
        }
        SetManagerPtrInContext(slot, object);
    }

    std::string FailedToLoadManagerText(int slot)
    {
        return Format("Failed to load %s (internal index #%i).\r\nMost likely data file is corrupted, or built with mismatching\r\n"
                      "editor and platform support versions.",
                      ManagerContext::GetSlotClassName(slot), slot);
    }

    // The managers the engine reaches by reference every frame, without a
    // null check: a game cannot run without them.
    bool IsRequiredGlobalManagerSlot(int slot)
    {
        return slot == ManagerContext::kTimeManager || slot == ManagerContext::kDelayedCallManager;
    }

    bool FileListsObject(const dynamic_array<int64_t>& fileIDs, int64_t localID)
    {
        for (int64_t id : fileIDs)
            if (id == localID)
                return true;
        return false;
    }
}

Object* CreateGameManager(int classID)
{
    Object* manager = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (manager == nullptr)
        return nullptr;
    manager->Reset();
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    manager->SetName(Object::ClassIDToString(classID));
    return manager;
}

void CreateMissingGlobalGameManagers()
{
    ManagerContext& context = GetManagerContext();
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; slot++)
        if (context.m_Managers[slot] == nullptr && context.m_ManagerClassIDs[slot] != -1)
            context.m_Managers[slot] = CreateGameManager(context.m_ManagerClassIDs[slot]);
}

void AssignGlobalGameManager(Object* manager)
{
    if (manager == nullptr || !manager->IsDerivedFrom(GlobalGameManager::GetClassIDStatic()))
        return;
    ManagerContext& context = GetManagerContext();
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; slot++)
    {
        if (context.m_ManagerClassIDs[slot] != manager->GetClassID())
            continue;
        if (context.m_Managers[slot] != nullptr && context.m_Managers[slot] != manager)
            ErrorStringMsg("GlobalGameManager of type '%s' already exists.", manager->GetClassName());
        context.m_Managers[slot] = manager;
        return;
    }
}

void CollectLevelGameManagers(dynamic_array<int>& out, bool onlyWrittenForBuild)
{
    PROFILER_AUTO(gCollectGameManagers, nullptr);
    ManagerContext& context = GetManagerContext();
    for (int slot = 0; slot < ManagerContext::kManagerCount; slot++)
    {
        Object* manager = context.m_Managers[slot];
        if (manager == nullptr || !manager->IsDerivedFrom(LevelGameManager::GetClassIDStatic()))
            continue;
        if (onlyWrittenForBuild && !static_cast<GameManager*>(manager)->ShouldWriteForBuild())
            continue;
        out.push_back(manager->GetInstanceID());
    }
}

std::string PlayerLoadSettingsAndInput(const std::string& globalManagersPath)
{
    static const int kSlots[] = {ManagerContext::kPlayerSettings, ManagerContext::kInputManager, ManagerContext::kBuildSettings,
                                 ManagerContext::kGraphicsSettings, ManagerContext::kQualitySettings,
                                 ManagerContext::kRuntimeInitializeOnLoadManager};
    const core::string path(globalManagersPath.c_str());
    for (int slot : kSlots)
    {
        // A settings class that this player knows only by name (no factory)
        // cannot be stored in a game built for it: its slot stays empty.
        if (!IsSlotClassBuilt(slot))
            continue;
        LoadSlot(path, slot);
        if (GetManagerPtrFromContext(slot) == nullptr)
            return FailedToLoadManagerText(slot);
    }
    return "";
}

std::string PlayerLoadGlobalManagers(const char* globalManagersPath, const char* assetsPath, unsigned slotMask)
{
    ManagerContext& context = GetManagerContext();
    const core::string managers(globalManagersPath != nullptr ? globalManagersPath : "");
    dynamic_array<int64_t> storedIDs(kMemTempAlloc);
    if (PersistentManager* persistent = GetPersistentManagerPtr())
    {
        dynamic_array<int> storedClassIDs(kMemTempAlloc);
        persistent->GetAllFileIDsAndClassIDsFromPath(managers, storedIDs, storedClassIDs);
    }
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; slot++)
    {
        if ((slotMask & (1u << slot)) == 0 || context.m_ManagerClassIDs[slot] == -1)
            continue;
        LoadSlot(managers, slot);
        // A manager this player builds that the file stores but that could
        // not be loaded (or is of another class), or one the engine cannot
        // run without, ends start-up here: the game would otherwise fail
        // later, far from the cause.
        if (context.m_Managers[slot] == nullptr && IsSlotClassBuilt(slot) &&
            (IsRequiredGlobalManagerSlot(slot) || FileListsObject(storedIDs, slot + 1)))
            return FailedToLoadManagerText(slot);
    }

    const core::string assets(assetsPath != nullptr ? assetsPath : "");
    PreloadData* preload = dynamic_pptr_cast<PreloadData*>(LoadFileObject(assets, 1));
    if (preload == nullptr)
        return "PreloadData is missing. It should always be there.";
    // The assets the global managers use, all at once, then the rest of the file.
    dynamic_array<int> instanceIDs(kMemTempJobAlloc);
    preload->GetInstanceIDArray(instanceIDs);
    PersistentManager& manager = GetPersistentManager();
    LoadProgress progress;
    manager.LoadObjectsThreaded(instanceIDs.data(), static_cast<int>(instanceIDs.size()), &progress);
    if (manager.LoadFileCompletely(assets))
        return "PlayerInitEngineGraphics: Loading game manager assets failed";
    return "";
}

void ValidateGlobalGameManagers()
{
    dynamic_array<Object*> managers(kMemTempAlloc);
    Object::FindObjectsOfType(GameManager::GetClassIDStatic(), managers);
    ManagerContext& context = GetManagerContext();
    std::string report;
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; slot++)
    {
        int classID = context.m_ManagerClassIDs[slot];
        if (classID == -1)
            continue;
        int count = 0;
        for (Object* manager : managers)
            if (manager->IsDerivedFrom(classID))
                count++;
        if (count == 0)
            report += Format("No managers are loaded of type: %s\n", Object::ClassIDToString(classID));
        else if (count >= 2)
            report += Format("Multiple managers are loaded of type: %s\n", Object::ClassIDToString(classID));
    }
    if (!report.empty())
        ErrorString(report.c_str());
}
