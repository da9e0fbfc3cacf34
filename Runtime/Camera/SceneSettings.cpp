#include "Runtime/Camera/SceneSettings.h"

#include <type_traits>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/OcclusionPortal.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Threads/Thread.h"

static_assert(sizeof(PPtr<Renderer>) == sizeof(int32_t), "the renderer array is read as instance IDs");

SceneSettings::SceneSettings(const MemLabelId& label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_PVSObjectsArray(kMemDynamicArray), m_PVSPortalsArray(kMemDynamicArray)
{
}

SceneSettings::~SceneSettings()
{
    // MainThreadCleanup released the tomes of an object that was awake.
    // One that never was is not known to the renderer scene.
    if (m_UmbraTome != nullptr || m_RetiredTome != nullptr)
    {
        if (IUmbra* umbra = GetIUmbra())
        {
            if (GetRendererScene().GetUmbraTome() != m_UmbraTome && GetRendererScene().GetUmbraTome() != m_RetiredTome)
            {
                umbra->CleanupUmbraTomeData(m_UmbraTome);
                umbra->CleanupUmbraTomeData(m_RetiredTome);
            }
        }
    }
}

void SceneSettings::LoadTome(const uint8_t* bytes, size_t count)
{
    IUmbra* umbra = GetIUmbra();
    m_UmbraTome = (umbra != nullptr && count != 0) ? umbra->LoadUmbraTome(bytes, count) : nullptr;
}

template<class TransferFunction>
void SceneSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (transfer.IsReading())
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        transfer.Transfer(bytes, "m_PVSData");
        transfer.Align();
        bool replace = true;
        if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
            replace = transfer.DidReadLastProperty();
        if (replace)
        {
            if (m_UmbraTome != nullptr && GetRendererScene().GetUmbraTome() == m_UmbraTome)
            {
                if (Thread::CurrentThreadIsMainThread())
                {
                    InvalidatePVSOnScene();
                    Cleanup();
                }
                else
                {
                    // A camera may be culling with it right now: keep it
                    // until AwakeFromLoad detaches the renderer scene.
                    IUmbra* umbra = GetIUmbra();
                    if (m_RetiredTome != nullptr && umbra != nullptr)
                        umbra->CleanupUmbraTomeData(m_RetiredTome);
                    m_RetiredTome = m_UmbraTome;
                    m_UmbraTome = nullptr;
                }
            }
            else
                Cleanup();
            LoadTome(bytes.data(), bytes.size());
        }
    }
    else
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        IUmbra* umbra = GetIUmbra();
        if (m_UmbraTome != nullptr && umbra != nullptr)
        {
            // The loaded tome is one block whose bytes are the stored form.
            const int size = umbra->GetTomeSize(m_UmbraTome);
            const uint8_t* begin = reinterpret_cast<const uint8_t*>(m_UmbraTome);
            bytes.assign(begin, begin + (size > 0 ? size : 0));
        }
        transfer.Transfer(bytes, "m_PVSData");
        transfer.Align();
    }
    transfer.Transfer(m_PVSObjectsArray, "m_PVSObjectsArray");
    transfer.Transfer(m_PVSPortalsArray, "m_PVSPortalsArray");
}

IMPLEMENT_OBJECT_SERIALIZE(SceneSettings)

void SceneSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    InvalidatePVSOnScene();
    ReleaseRetiredTome();
}

void SceneSettings::InvalidatePVSOnScene()
{
    GetRendererScene().CleanupPVSAndRequestRebuild();
}

void SceneSettings::ReleaseRetiredTome()
{
    if (m_RetiredTome == nullptr)
        return;
    if (GetRendererScene().GetUmbraTome() == m_RetiredTome)
        InvalidatePVSOnScene();
    if (IUmbra* umbra = GetIUmbra())
        umbra->CleanupUmbraTomeData(m_RetiredTome);
    m_RetiredTome = nullptr;
}

void SceneSettings::Cleanup()
{
    if (m_UmbraTome == nullptr)
        return;
    if (IUmbra* umbra = GetIUmbra())
        umbra->CleanupUmbraTomeData(m_UmbraTome);
    m_UmbraTome = nullptr;
}

void SceneSettings::SetUmbraTome(const RendererArray& renderers, const PortalArray& portals, const uint8_t* bytes, size_t count)
{
    InvalidatePVSOnScene();
    ReleaseRetiredTome();
    Cleanup();
    if (&renderers != &m_PVSObjectsArray)
        m_PVSObjectsArray = renderers;
    if (&portals != &m_PVSPortalsArray)
        m_PVSPortalsArray = portals;
    LoadTome(bytes, count);
}

void SceneSettings::MainThreadCleanup()
{
    if (m_UmbraTome != nullptr && GetRendererScene().GetUmbraTome() == m_UmbraTome)
        InvalidatePVSOnScene();
    ReleaseRetiredTome();
    Cleanup();
    Super::MainThreadCleanup();
}

SceneSettings& GetSceneSettings()
{
    return static_cast<SceneSettings&>(GetManagerFromContext(ManagerContext::kSceneSettings));
}

SceneSettings* GetSceneSettingsPtr()
{
    return static_cast<SceneSettings*>(GetManagerPtrFromContext(ManagerContext::kSceneSettings));
}

bool GetSceneSettingsOcclusionData(SceneOcclusionData& data)
{
    const SceneSettings* settings = GetSceneSettingsPtr();
    if (settings == nullptr || settings->GetUmbraTome() == nullptr)
        return false;
    data.tome = settings->GetUmbraTome();
    data.rendererInstanceIDs = reinterpret_cast<const int32_t*>(settings->GetPVSObjectsArray().data());
    data.rendererCount = int32_t(settings->GetPVSObjectsArray().size());
    return true;
}

void RegisterClass_SceneSettings()
{
    RegisterInitializeClassCallback(SceneSettings::GetClassIDStatic(), &SceneSettings::RegisterClass, nullptr, nullptr, nullptr);
}
