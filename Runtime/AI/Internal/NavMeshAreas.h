#pragma once
// NavMeshAreas (class 126): the project's table of the 32 navigation areas,
// a name and a default traversal cost each. A global manager (context slot
// 15); scripts and agents read costs by index and look indices up by name.
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Containers/KorviStr.h"

class NavMeshAreas : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(NavMeshAreas, GlobalGameManager, 126, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kAreaCount = 32 };
    struct NavMeshAreaData
    {
        DECLARE_SERIALIZE(NavMeshAreaData)
        KorviStr name;
        float cost = 1.0f;
    };

    NavMeshAreas(const MemLabelId& label, ObjectCreationMode mode);
    ~NavMeshAreas() override;

    void AwakeFromLoad(AwakeFromLoadMode) override {}
    void CheckConsistency() override {}
    void Reset() override;

    float GetAreaCost(unsigned int index) const;
    void SetAreaCost(unsigned int index, float cost);
    int GetAreaFromName(const KorviStr& name) const;
    std::vector<KorviStr> GetAreaNames() const;
    const NavMeshAreaData& GetArea(int index) const { return m_Areas[index]; }
    void SetAreaName(int index, const KorviStr& name) { m_Areas[index].name = name; }

private:
    NavMeshAreaData m_Areas[kAreaCount];
};

NavMeshAreas* GetNavMeshAreas();
