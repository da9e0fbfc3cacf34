#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    enum { kPreloadDataClassID = 150, kProfilerLoading = 10, kFileCacheBlockSize = 7168, kFileCacheBlockCount = 2 };
    const ProfilerInformation gCollectGameManagers("CollectGameManagers", kProfilerLoading);

    // One opened serialized file, released when it goes out of scope.
    class ManagersFile
    {
    public:
        explicit ManagersFile(const std::string& path) : m_File(SerializedFile::Create())
        {
            ResourceImageGroup group;
            if (m_File->InitializeRead(core::string(path.c_str()), group, kFileCacheBlockSize, kFileCacheBlockCount, 0) !=
                SerializedFile::kReadOK)
            {
                m_File->Release();
                m_File = nullptr;
            }
        }
        ~ManagersFile()
        {
            if (m_File != nullptr)
                m_File->Release();
        }
        bool IsOpen() const { return m_File != nullptr; }

        // The class ID stored for the local identifier; -1 when absent.
        int GetClassID(int64_t localID) const
        {
            return m_File != nullptr && m_File->IsAvailable(localID) ? m_File->GetClassID(localID) : -1;
        }

        // Produces, reads and awakes the object; null when absent or not producible.
        Object* Load(int64_t localID)
        {
            ClassIDType classID = 0;
            LocalSerializedObjectIdentifier script;
            int label = 0;
            if (m_File == nullptr || !m_File->GetProduceData(localID, classID, script, label))
                return nullptr;
            Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
            if (object == nullptr)
                return nullptr;
            m_File->ReadObject(localID, kCreateObjectDefault, true, nullptr, nullptr, *object);
            object->CheckConsistency();
            object->AwakeFromLoad(kDidLoadFromDisk);
            return object;
        }

    private:
        ManagersFile(const ManagersFile&) = delete;
        ManagersFile& operator=(const ManagersFile&) = delete;
        SerializedFile* m_File;
    };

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
    // not stored: it is logged and destroyed (nothing else owns it).
    void LoadSlot(ManagersFile& file, int slot)
    {
        Object* object = file.Load(slot + 1);
        if (object != nullptr && !DerivesFromSlotClass(object, slot))
        {
            ErrorStringMsg("The global manager stored for slot %d is a %s, not a %s: the slot stays empty.", slot,
                           object->GetClassName(), ManagerContext::GetSlotClassName(slot));
            DestroySingleObject(object);
            object = nullptr;
        }
        SetManagerPtrInContext(slot, object);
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
    ManagersFile file(globalManagersPath);
    for (int slot : kSlots)
    {
        // A settings class that this player knows only by name (no factory)
        // cannot be stored in a game built for it: its slot stays empty.
        if (!IsSlotClassBuilt(slot))
            continue;
        LoadSlot(file, slot);
        if (GetManagerPtrFromContext(slot) == nullptr)
            return Format("Failed to load %s (internal index #%i).\r\nMost likely data file is corrupted, or built with mismatching\r\n"
                          "editor and platform support versions.",
                          ManagerContext::GetSlotClassName(slot), slot);
    }
    return "";
}

std::string PlayerLoadGlobalManagers(const char* globalManagersPath, const char* assetsPath, unsigned slotMask)
{
    ManagerContext& context = GetManagerContext();
    {
        ManagersFile file(globalManagersPath != nullptr ? globalManagersPath : "");
        for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; slot++)
            if ((slotMask & (1u << slot)) != 0 && context.m_ManagerClassIDs[slot] != -1)
                LoadSlot(file, slot);
    }

    ManagersFile assets(assetsPath != nullptr ? assetsPath : "");
    if (assets.GetClassID(1) != kPreloadDataClassID)
        return "PreloadData is missing. It should always be there.";
    // Loading the preload data's assets and the rest of the assets file
    // belongs to the persistent manager.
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
