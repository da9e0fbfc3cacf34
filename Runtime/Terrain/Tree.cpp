/*
 * Supplies wind shader values to a renderer whenever the message arrives that it is about to be
 * drawn. The handler enters OnWillRenderObject, which takes the wind-asset path or writes one
 * force vector, then tells a mesh renderer whether asset wind is on. In the asset path the Trees
 * of a LOD group that use the same asset share the clock, wind times and property sheet of one
 * master Tree. Whichever of them is drawn first at a new time brings the master up to date, and
 * the others take their values from its sheet.
 */
#include "Runtime/Terrain/Tree.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/Wind.h"

namespace
{
    // The supported-message bit of "OnWillRenderObject".
    enum { kSupportsOnWillRenderObject = 16 };

    const Prismel::FastPropertyName kWindName("_Wind");
    const Prismel::FastPropertyName kWindQualityName("_WindQuality");

    void OnWillRenderObjectMessage(void* receiver, int, MessageData&)
    {
        static_cast<Tree*>(receiver)->OnWillRenderObject();
    }

    // The Tree exactly of renderer's game object when it uses asset.
    Tree* TreeWithAsset(Renderer* renderer, const SpeedTreeWindAsset& asset)
    {
        // The LOD loops pass their entries on unchecked, so a null renderer has to count as no
        // match here.
        if (renderer == nullptr || renderer->GetGameObjectPtr() == nullptr)
            return nullptr;
        Tree* tree = static_cast<Tree*>(renderer->GetGameObject().QueryComponentExactTypeImplementation(Tree::GetClassIDStatic()));
        return tree != nullptr && tree->GetSpeedTreeWindAsset().GetInstanceID() == asset.GetInstanceID() ? tree : nullptr;
    }

    // Wind quality is read from the first material's saved floats; no material, no such entry or a
    // value of 0 all mean no wind.
    bool HasWindQuality(Renderer& renderer)
    {
        if (renderer.GetMaterialCount() < 1)
            return false;
        Material* material = renderer.GetMaterial(0);
        if (material == nullptr)
            return false;
        const KorviPropertySheet::FloatMap& floats = material->GetSavedProperties().m_Floats;
        KorviPropertySheet::FloatMap::const_iterator it = floats.find(kWindQualityName);
        return it != floats.end() && it->second != 0.0f;
    }

    // A sheet without the property gives a negative offset and counts as disabled, as does any
    // value other than exactly 1.
    bool WindEnabled(const ShaderPropertySheet& sheet)
    {
        const int offset = sheet.FindPropertyOffset(SpeedTreeWindManager::GetPropertyNames().windEnabled, ShaderPropertySheet::kPropertyFloat);
        return offset >= 0 && sheet.GetValueAt<float>(offset) == 1.0f;
    }
}

template<class TransferFunction>
void Tree::Transfer(TransferFunction& transfer)
{
    // The asset reference is all that this class adds to the stored form; the wind times and local
    // wind exist at run time and start afresh after loading.
    Super::Transfer(transfer);
    transfer.Transfer(m_SpeedTreeWindAsset, "m_SpeedTreeWindAsset");
}

IMPLEMENT_OBJECT_SERIALIZE(Tree)

Tree::~Tree()
{
}

void Tree::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kOnWillRenderObject, &OnWillRenderObjectMessage, 0);
}

int Tree::CalculateSupportedMessages()
{
    return kSupportsOnWillRenderObject;
}

void Tree::WillDestroyComponent()
{
    // Takes back what OnWillRenderObject left on the mesh renderer, which may go on drawing
    // without this component.
    if (GetGameObjectPtr() != nullptr)
        if (MeshRenderer* renderer = static_cast<MeshRenderer*>(GetGameObject().QueryComponentExactTypeImplementation(MeshRenderer::GetClassIDStatic())))
        {
            renderer->ClearCustomProperties();
            renderer->SetUseSpeedTreeWind(false);
        }
    // The manager may already be gone at shutdown, so it is asked for by pointer here and not
    // through GetInstance.
    if (SpeedTreeWindManager* manager = SpeedTreeWindManager::GetInstancePtr())
        manager->DeleteLocalWind(m_LocalWind);
    m_LocalWind = nullptr;
}

void Tree::OnWillRenderObject()
{
    Renderer* renderer = GetGameObject().QueryComponent<Renderer>();
    if (renderer == nullptr)
        return;
    bool on = false;
    if (SpeedTreeWindAsset* asset = m_SpeedTreeWindAsset)
        on = ComputeSpeedTreeWindProperties(*asset);
    else
    {
        // Legacy wind is rewritten for every message, also when the force is zero, so that a force
        // from an earlier frame does not linger in the sheet.
        AABB bounds;
        renderer->GetWorldAABB(bounds);
        Vector4f force = WindManager::GetInstance().ComputeWindForce(bounds);
        ShaderPropertySheet& sheet = renderer->GetCustomPropertiesRememberToUpdateHash();
        sheet.Clear(true);
        if (force.x != 0.0f || force.y != 0.0f || force.z != 0.0f || force.w != 0.0f)
        {
            // Only the direction is turned into local space; w passes through unchanged.
            const Vector3f local = GetGameObject().GetComponentTransform().InverseTransformDirection(Vector3f(force.x, force.y, force.z));
            force.x = local.x, force.y = local.y, force.z = local.z;
        }
        sheet.SetVector(kWindName, force);
        sheet.ComputeHash();
    }
    // The legacy path arrives here with false, which also switches off a flag left on from a time
    // when an asset was assigned.
    if (renderer->IsDerivedFrom(MeshRenderer::GetClassIDStatic()))
        static_cast<MeshRenderer*>(renderer)->SetUseSpeedTreeWind(on);
}

// Brings the master's wind up to date if needed, passes it to this Tree's renderer and returns
// whether the master's sheet has wind enabled, which the caller hands to the mesh renderer.
bool Tree::ComputeSpeedTreeWindProperties(const SpeedTreeWindAsset& asset)
{
    Renderer* renderer = GetGameObject().QueryComponent<Renderer>();
    if (renderer == nullptr)
        return false;
    const bool billboard = renderer->GetClassID() == BillboardRenderer::GetClassIDStatic();
    if (!HasWindQuality(*renderer))
    {
        // The sheet is about to be emptied, so the time is set to a value no clock gives;
        // otherwise wind switched back on at the same time would skip the update and read an empty
        // sheet.
        m_LastWindTime = -1.0f;
        renderer->ClearCustomProperties();
        return false;
    }

    // The master is the first match in LOD order. Billboards cannot be chosen because candidates
    // must be mesh renderers, and the break leaves the inner loop while the outer condition ends
    // the search.
    LODGroup* group = renderer->GetLODGroup();
    Tree* master = nullptr;
    if (group != nullptr)
        for (int i = 0; i < group->GetLODCount() && master == nullptr; ++i)
            for (const LODGroup::LODRenderer& entry : group->GetLOD(i).renderers)
            {
                Renderer* candidate = entry.renderer;
                if (candidate != nullptr && candidate->IsDerivedFrom(MeshRenderer::GetClassIDStatic()))
                    if (Tree* tree = TreeWithAsset(candidate, asset))
                    {
                        master = tree;
                        break;
                    }
            }
    // Without a group, or without a matching mesh renderer in it, this Tree is its own master.
    if (master == nullptr)
        master = this;
    Renderer* masterRenderer = master->GetGameObject().QueryComponent<Renderer>();

    TimeManager* timeManager = GetTimeManagerPtr();
    const float now = timeManager != nullptr ? float(timeManager->GetCurTime()) : 0.0f;
    SpeedTreeWindManager& manager = SpeedTreeWindManager::GetInstance();
    // The master's time stamp lets the work run once per time value: if three LODs draw at time
    // 2.5, the first ticks the wind and the other two skip to the copying below.
    if (now != master->m_LastWindTime)
    {
        // The wind is computed for the union of all members sharing the asset, so the result does
        // not depend on which LOD happens to be drawn first.
        MinMaxAABB united;
        bool any = false;
        if (group != nullptr)
            for (int i = 0; i < group->GetLODCount(); ++i)
                for (const LODGroup::LODRenderer& entry : group->GetLOD(i).renderers)
                {
                    Renderer* member = entry.renderer;
                    if (TreeWithAsset(member, asset) == nullptr)
                        continue;
                    AABB box;
                    member->GetWorldAABB(box);
                    united.Encapsulate(box.GetMin());
                    united.Encapsulate(box.GetMax());
                    any = true;
                }
        AABB bounds;
        // The flag keeps a box that never received a point from being used as bounds.
        if (any)
            bounds = AABB(united);
        else
            renderer->GetWorldAABB(bounds);
        const SpeedTreeWind* wind = manager.TickWind(master->m_WindTimes, master->m_LocalWind, bounds, asset);
        // A billboard that is its own master gets just the global part of the wind properties.
        const bool globalOnly = billboard && master == this;
        ShaderPropertySheet& sheet = masterRenderer->GetCustomPropertiesRememberToUpdateHash();
        manager.PrepareWindProperties(sheet, globalOnly);
        manager.FillWindProperties(sheet, globalOnly, wind, master->m_WindTimes);
        master->m_LastWindTime = now;
    }
    const ShaderPropertySheet& source = masterRenderer->GetCustomPropertiesRememberToUpdateHash();
    // The master's renderer already holds the values. Another mesh renderer copies the whole
    // sheet, a billboard takes the global values and must rehash its own sheet, and any other kind
    // gets no properties, just the result.
    if (master != this && masterRenderer != renderer)
    {
        if (renderer->IsDerivedFrom(MeshRenderer::GetClassIDStatic()))
            renderer->CopyCustomPropertiesFrom(source);
        else if (billboard)
        {
            ShaderPropertySheet& own = renderer->GetCustomPropertiesRememberToUpdateHash();
            manager.FillGlobalWindOnlyPropertiesFrom(own, source);
            own.ComputeHash();
        }
        else
            return WindEnabled(source);
    }
    // The billboard follows the master's first wind time, which keeps it in step with the meshes
    // it stands in for.
    if (billboard)
        static_cast<BillboardRenderer*>(renderer)->SetWindTime(master->m_WindTimes.m_Times[0]);
    return WindEnabled(source);
}

void RegisterClass_Tree()
{
    RegisterInitializeClassCallback(Tree::GetClassIDStatic(), &Tree::RegisterClass, &Tree::InitializeClass, nullptr, nullptr);
}
