/*
 * Stores a scene's baked occlusion data: the tome in its serialized form, plus the renderers and
 * portals that belong to it. The renderer scene borrows the raw tome pointer, so the main-thread
 * paths make it let go before the tome is freed. Loading may also run on a worker, which cannot do
 * that; there the old tome is moved to m_RetiredTomes, and AwakeFromLoad, SetUmbraTome or
 * MainThreadCleanup frees it later. GetSceneSettingsOcclusionData hands the current tome and
 * renderer IDs out.
 */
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
    : LevelGameManager(label, mode), m_RetiredTomes(kMemDynamicArray), m_PVSObjectsArray(kMemDynamicArray), m_PVSPortalsArray(kMemDynamicArray)
{
}

SceneSettings::~SceneSettings()
{
    // Every deletion runs MainThreadCleanup first, on the main thread, and
    // that released the tomes. The destructor itself may run on a worker
    // (batch deletion), where the renderer scene cannot be detached: a tome
    // it still holds is left allocated rather than freed under a camera.
    IUmbra* umbra = GetIUmbra();
    if (umbra == nullptr || (m_UmbraTome == nullptr && m_RetiredTomes.empty()))
        return;
    // Compared by pointer with both the current and the retired tomes, since the scene may still
    // hold one that was already replaced.
    const Umbra::Tome* held = GetRendererScene().GetUmbraTome();
    if (m_UmbraTome != held)
        umbra->CleanupUmbraTomeData(m_UmbraTome);
    for (const Umbra::Tome* tome : m_RetiredTomes)
        if (tome != held)
            umbra->CleanupUmbraTomeData(tome);
}

// Overwrites m_UmbraTome without freeing it, so callers empty it first. No bytes or no occlusion
// module leaves it null, which means no occlusion data.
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
        // This reader matches stored fields by name and may not find "m_PVSData". The byte array
        // is then empty without meaning "no data", and replacing would throw away a tome that is
        // still wanted.
        if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
            replace = transfer.DidReadLastProperty();
        if (replace)
        {
            if (Thread::CurrentThreadIsMainThread())
            {
                // The scene has to drop the pointer before Cleanup frees the tome. A tome the
                // scene does not hold is freed without disturbing it.
                if (m_UmbraTome != nullptr && GetRendererScene().GetUmbraTome() == m_UmbraTome)
                    InvalidatePVSOnScene();
                Cleanup();
            }
            else if (const Umbra::Tome* current = m_UmbraTome.exchange(nullptr))
            {
                // A camera may be culling with it right now, or the renderer
                // scene's pending rebuild may be taking it up: whether the
                // renderer scene holds it cannot be checked and acted on in
                // one step from here. Kept until a main-thread step releases it.
                m_RetiredTomes.push_back(current);
            }
            LoadTome(bytes.data(), bytes.size());
        }
    }
    else
    {
        // Without a tome or a module the array stays empty and is still written, so the stored
        // layout does not change. Reading it back gives a null tome.
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        IUmbra* umbra = GetIUmbra();
        if (m_UmbraTome != nullptr && umbra != nullptr)
        {
            // The loaded tome is one block whose bytes are the stored form.
            const int size = umbra->GetTomeSize(m_UmbraTome);
            const uint8_t* begin = reinterpret_cast<const uint8_t*>(m_UmbraTome.load());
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
    // Transfer may have replaced the tome on a worker without telling the renderer scene. The
    // rebuild is requested here, and only then are the tomes retired by that load released.
    InvalidatePVSOnScene();
    ReleaseRetiredTomes();
}

void SceneSettings::InvalidatePVSOnScene()
{
    GetRendererScene().CleanupPVSAndRequestRebuild();
}

void SceneSettings::ReleaseRetiredTomes()
{
    if (m_RetiredTomes.empty())
        return;
    IUmbra* umbra = GetIUmbra();
    for (const Umbra::Tome* tome : m_RetiredTomes)
    {
        // Checked for each tome right before it is freed, so the scene is not left with a pointer
        // to freed memory.
        if (GetRendererScene().GetUmbraTome() == tome)
            InvalidatePVSOnScene();
        if (umbra != nullptr)
            umbra->CleanupUmbraTomeData(tome);
    }
    m_RetiredTomes.clear();
}

// Does not look at the renderer scene, so callers detach the tome from it beforehand. The member
// is emptied before the tome is freed and so does not point at released memory.
void SceneSettings::Cleanup()
{
    if (m_UmbraTome == nullptr)
        return;
    const Umbra::Tome* tome = m_UmbraTome.exchange(nullptr);
    if (IUmbra* umbra = GetIUmbra())
        umbra->CleanupUmbraTomeData(tome);
}

// The old tome is freed before the new bytes are read, so bytes must not point into it.
void SceneSettings::SetUmbraTome(const RendererArray& renderers, const PortalArray& portals, const uint8_t* bytes, size_t count)
{
    InvalidatePVSOnScene();
    ReleaseRetiredTomes();
    Cleanup();
    // Callers may pass this object's own arrays back in to change only the tome; those are left as
    // they are.
    if (&renderers != &m_PVSObjectsArray)
        m_PVSObjectsArray = renderers;
    if (&portals != &m_PVSPortalsArray)
        m_PVSPortalsArray = portals;
    LoadTome(bytes, count);
}

void SceneSettings::MainThreadCleanup()
{
    // Only a tome of this object triggers the rebuild, so deleting other settings leaves the
    // scene's current occlusion data alone.
    if (m_UmbraTome != nullptr && GetRendererScene().GetUmbraTome() == m_UmbraTome)
        InvalidatePVSOnScene();
    ReleaseRetiredTomes();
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

// Returns false and leaves data untouched when there is no settings object or no tome. On success
// the pointers are borrowed: they hold only until the tome is replaced or the renderer array
// changes.
bool GetSceneSettingsOcclusionData(SceneOcclusionData& data)
{
    const SceneSettings* settings = GetSceneSettingsPtr();
    if (settings == nullptr || settings->GetUmbraTome() == nullptr)
        return false;
    data.tome = settings->GetUmbraTome();
    // Each PPtr is read as its 32-bit instance ID without copying, which the size assertion at the
    // top of the file backs up.
    data.rendererInstanceIDs = reinterpret_cast<const int32_t*>(settings->GetPVSObjectsArray().data());
    data.rendererCount = int32_t(settings->GetPVSObjectsArray().size());
    return true;
}

void RegisterClass_SceneSettings()
{
    RegisterInitializeClassCallback(SceneSettings::GetClassIDStatic(), &SceneSettings::RegisterClass, nullptr, nullptr, nullptr);
}
