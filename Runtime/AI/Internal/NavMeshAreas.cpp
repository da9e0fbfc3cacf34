/*
 * Holds a fixed table of area names and costs and serializes it. The constructor fills in the
 * built-in areas through Reset, and a stored table is laid over them on reading, so a shorter one
 * leaves the remaining entries in place. A cost set at run time is kept here and also passed to
 * the agents through the NavMeshManager, when there is one.
 */
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include <algorithm>
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

template<class TransferFunction>
void NavMeshAreas::NavMeshAreaData::Transfer(TransferFunction& transfer)
{
    // The name has a variable length, so the stream is aligned after it and before the cost.
    transfer.Transfer(name, "name");
    transfer.Align();
    transfer.Transfer(cost, "cost");
}

NavMeshAreas::NavMeshAreas(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    Reset();
}

NavMeshAreas::~NavMeshAreas()
{
}

void NavMeshAreas::Reset()
{
    // Every cost goes back to 1 before Jump gets 2; names past the third are not touched.
    for (NavMeshAreaData& area : m_Areas)
        area.cost = 1.0f;
    m_Areas[0].name = "Walkable";
    m_Areas[1].name = "Not Walkable";
    m_Areas[2].name = "Jump";
    m_Areas[2].cost = 2.0f;
}

template<class TransferFunction>
void NavMeshAreas::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    const int kAreasMetaFlag = 0x800;
    if (transfer.IsReading())
    {
        // Stored tables may be shorter (or longer): the first areas take the
        // stored values, the rest keep theirs.
        dynamic_array<NavMeshAreaData> stored(kMemTempAlloc);
        stored.assign(m_Areas, m_Areas + kAreaCount);
        transfer.Transfer(stored, "areas", kAreasMetaFlag);
        bool present = true;
        // Only this reader is asked whether the property was there; if it was not, the table stays
        // as it is.
        if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
            present = transfer.DidReadLastProperty();
        if (present)
            for (size_t i = 0; i < std::min<size_t>(stored.size(), kAreaCount); ++i)
                m_Areas[i] = stored[i];
    }
    else
    {
        dynamic_array<NavMeshAreaData> all(kMemTempAlloc);
        all.assign(m_Areas, m_Areas + kAreaCount);
        transfer.Transfer(all, "areas", kAreasMetaFlag);
    }
    if (m_Areas[0].name == "Default")
        m_Areas[0].name = "Walkable";
}

IMPLEMENT_OBJECT_SERIALIZE(NavMeshAreas)

float NavMeshAreas::GetAreaCost(unsigned int index) const
{
    // The index is unsigned, so a negative number passed in becomes huge and is caught here too.
    if (index >= kAreaCount)
    {
        ErrorString("Index out of bounds");
        return 0.0f;
    }
    return m_Areas[index].cost;
}

void NavMeshAreas::SetAreaCost(unsigned int index, float cost)
{
    if (index >= kAreaCount)
    {
        ErrorString("Index out of bounds");
        return;
    }
    m_Areas[index].cost = cost;
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->UpdateAllNavMeshAgentCosts(int(index), cost);
}

int NavMeshAreas::GetAreaFromName(const KorviStr& name) const
{
    for (int i = 0; i < kAreaCount; ++i)
        if (m_Areas[i].name == name)
            return i;
    // Reached only when no area bears the name, so an area really called Default wins over this
    // fallback.
    if (name == "Default")
    {
        WarningString("The area name 'Default' is obsolete, please use 'Walkable' instead.");
        return 0;
    }
    return -1;
}

std::vector<KorviStr> NavMeshAreas::GetAreaNames() const
{
    std::vector<KorviStr> names;
    // Unnamed areas are left out, so a place in the result is not an area index: with names at 0,
    // 1, 2 and 5, area 5 comes fourth.
    for (const NavMeshAreaData& area : m_Areas)
        if (!area.name.empty())
            names.push_back(area.name);
    return names;
}

NavMeshAreas* GetNavMeshAreas()
{
    return static_cast<NavMeshAreas*>(GetManagerPtrFromContext(ManagerContext::kNavMeshAreas));
}

void RegisterClass_NavMeshAreas()
{
    RegisterInitializeClassCallback(NavMeshAreas::GetClassIDStatic(), &NavMeshAreas::RegisterClass, nullptr, nullptr, nullptr);
}
