/*
 * Carries the terrain asset through loading, change notices and shutdown. On load the splat and
 * detail databases wake and the tree prototypes are refreshed before the users are told to flush,
 * and the heightmap wakes last. Adding, removing and finding a user share one binary search by
 * instance ID, so they depend on the list staying sorted. Notices walk that list and resolve each
 * entry as they reach it. A callback registered at class initialization destroys the terrain data
 * objects still alive at shutdown.
 */
#include "Runtime/Terrain/TerrainData.h"
#include <algorithm>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Terrain/Terrain.h"

namespace
{
    ProfilerInformation gTerrainDataAwakeFromLoad("TerrainData.AwakeFromLoad", 10);

    int UserID(const PPtr<GameObject>& user) { return user.GetInstanceID(); }
    // Compares the stored IDs without resolving the pointers, so a user whose game object is gone
    // keeps its place and the list stays sorted.
    bool ByInstanceID(const PPtr<GameObject>& a, int id) { return UserID(a) < id; }
}

TerrainData::TerrainData(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_SplatDatabase(this), m_TreeDatabase(this), m_DetailDatabase(this, &m_TreeDatabase), m_Heightmap(this)
{
}

TerrainData::~TerrainData()
{
}

// The calls fix the order of the stored fields. The tree database has no field here: its trees
// travel inside the detail database, which was given a pointer to it.
template<class TransferFunction>
void TerrainData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    const int kHideInEditor = 1;
    transfer.Transfer(m_SplatDatabase, "m_SplatDatabase", kHideInEditor);
    transfer.Transfer(m_DetailDatabase, "m_DetailDatabase", kHideInEditor);
    transfer.Transfer(m_Heightmap, "m_Heightmap", kHideInEditor);
}

IMPLEMENT_OBJECT_SERIALIZE(TerrainData)

void TerrainData::InitializeClass()
{
    GlobalCallbacks::Get().beforeCleanupAllObjects.Register(&TerrainData::BeforeShutdown);
}

void TerrainData::CleanupClass()
{
    GlobalCallbacks::Get().beforeCleanupAllObjects.Unregister(&TerrainData::BeforeShutdown);
}

void TerrainData::BeforeShutdown()
{
    // The objects are gathered before the first is destroyed, so the search never runs over a set
    // that is shrinking.
    dynamic_array<Object*> all(kMemTempAlloc);
    Object::FindObjectsOfType(GetClassIDStatic(), all);
    for (Object* object : all)
        DestroySingleObject(object);
}

// --- Users ---

void TerrainData::AddUser(GameObject* user)
{
    const int id = GetObjectInstanceID(user);
    // Finds the first ID not less than the new one, which is also the place to insert. With 3 and
    // 7 stored, 5 lands on 7 and goes in before it.
    Users::iterator at = std::lower_bound(m_Users.begin(), m_Users.end(), id, ByInstanceID);
    if (at != m_Users.end() && UserID(*at) == id)
        return;
    m_Users.insert(at, PPtr<GameObject>(user));
}

void TerrainData::RemoveUser(GameObject* user)
{
    const int id = GetObjectInstanceID(user);
    Users::iterator at = std::lower_bound(m_Users.begin(), m_Users.end(), id, ByInstanceID);
    if (at != m_Users.end() && UserID(*at) == id)
        m_Users.erase(at);
}

bool TerrainData::HasUser(GameObject* user) const
{
    const int id = GetObjectInstanceID(user);
    Users::const_iterator at = std::lower_bound(m_Users.begin(), m_Users.end(), id, ByInstanceID);
    return at != m_Users.end() && UserID(*at) == id;
}

void TerrainData::NotifyUsers(ChangedFlags flags)
{
    // A handler may add or remove users: the end is read again every time.
    for (size_t i = 0; i < m_Users.size(); ++i)
    {
        GameObject* user = m_Users[i];
        if (user == nullptr)
            continue;
        if (Terrain* terrain = user->QueryComponent<Terrain>())
            terrain->OnTerrainChanged(flags);
        MessageData data;
        data.SetInt(flags);
        user->SendMessageAny(kTerrainChanged, data);
    }
}

void TerrainData::NotifyUsersOnTreeUpdated(int treeIndex)
{
    // Goes by index, as NotifyUsers does: a handler that adds a user may reallocate the vector and
    // would invalidate an iterator.
    for (size_t i = 0; i < m_Users.size(); ++i)
    {
        GameObject* user = m_Users[i];
        if (user == nullptr)
            continue;
        if (Terrain* terrain = user->QueryComponent<Terrain>())
            terrain->OnTreeUpdated(treeIndex);
        // The components hear that trees changed, not which one.
        MessageData data;
        data.SetInt(kTreeInstancesChanged);
        user->SendMessageAny(kTerrainChanged, data);
    }
}

// --- Life ---

void TerrainData::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    PROFILER_AUTO(gTerrainDataAwakeFromLoad, this);
    m_SplatDatabase.AwakeFromLoad(mode);
    m_DetailDatabase.AwakeFromLoad(mode);
    m_TreeDatabase.RefreshPrototypes();
    // Sent after the databases have woken, so a handler finds them ready, but before the
    // heightmap's own step.
    NotifyUsers(kFlushAll);
    m_Heightmap.AwakeFromLoad();
}

void TerrainData::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    m_SplatDatabase.AwakeFromLoadThreaded();
    m_DetailDatabase.AwakeFromLoadThreaded();
}

void TerrainData::MainThreadCleanup()
{
    // Must come first: handlers can still reach the databases, which the next calls clean up.
    NotifyUsers(kWillBeDestroyed);
    m_SplatDatabase.MainThreadCleanup();
    m_TreeDatabase.MainThreadCleanup();
    m_DetailDatabase.MainThreadCleanup();
    Super::MainThreadCleanup();
}

void TerrainData::CheckConsistency()
{
    Super::CheckConsistency();
    m_Heightmap.CheckConsistency();
    m_TreeDatabase.ValidateTrees();
    m_DetailDatabase.ValidateDetails();
}

void RegisterClass_TerrainData()
{
    RegisterInitializeClassCallback(TerrainData::GetClassIDStatic(), &TerrainData::RegisterClass, &TerrainData::InitializeClass, nullptr,
                                    &TerrainData::CleanupClass);
}
