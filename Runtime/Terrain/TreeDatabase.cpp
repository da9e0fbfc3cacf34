/*
 * Turns tree prefabs into render-ready prototypes and keeps the terrain's tree instances
 * consistent with them. RefreshPrototypes rebuilds m_Prototypes slot for slot from
 * m_TreePrototypes, so an instance's index selects the same entry in both. AddTree, RemoveTrees
 * and RecalculateTreePositions end in UpdateTreeInstances, which drops invalid trees before it
 * notifies the terrain's users; SetTree writes one slot and reports just that tree. Legacy-mesh
 * prototypes own hidden material copies, tracked by pointer and instance ID, which
 * MainThreadCleanup has to destroy before the slots go away.
 */
#include "Runtime/Terrain/TreeDatabase.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Every message of the tree database names this file as its source.
    const char* const kSourceFile = "Runtime/Terrain/TreeDatabase";
    const int kTreeHideFlags = 61;

    // The format must hold exactly one %s, which receives the name. Text beyond 1023 characters is
    // cut. The reported line is the one in this helper, the same for every caller.
    void LogTree(int mode, int instanceID, const char* format, const char* name)
    {
        char message[1024];
        snprintf(message, sizeof(message), format, name);
        DebugStringToFile(message, 0, kSourceFile, __LINE__, mode, instanceID);
    }

    // The integer counterpart of LogTree: one %d in the format, and the mode is an error in every
    // case. An instanceID of 0 logs without a context object.
    void LogIndex(const char* format, int index, int instanceID)
    {
        char message[256];
        snprintf(message, sizeof(message), format, index);
        DebugStringToFile(message, 0, kSourceFile, __LINE__, kError, instanceID);
    }

    bool IsFinite(const Vector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}

// The pointer may already dangle when something else destroyed the object, so it is only compared
// and not dereferenced until the ID lookup returns that same address.
void DestroyIfStillAlive(Object* object, int instanceID)
{
    if (object != nullptr && Object::IDToPointer(instanceID) == object)
        DestroySingleObject(object);
}

// Needs index to be within copies. The ID list may be shorter than the copies; such a slot has no
// ID to check the pointer against, so it is cleared without destroying anything.
void TreeDatabase::Prototype::DestroyCopy(dynamic_array<Material*>& copies, dynamic_array<int>& ids, size_t index)
{
    if (index < ids.size())
        DestroyIfStillAlive(copies[index], ids[index]);
    copies[index] = nullptr;
}

// Overwrites the slot without destroying what it held, so callers run DestroyCopy first. The ID is
// taken now, while the copy is known to be alive, because later it can't be read from a pointer
// that may dangle.
void TreeDatabase::Prototype::StoreCopy(dynamic_array<Material*>& copies, dynamic_array<int>& ids, size_t index, Material* copy)
{
    if (ids.size() < copies.size())
        ids.resize_initialized(copies.size(), 0);
    copies[index] = copy;
    ids[index] = copy != nullptr ? copy->GetInstanceID() : 0;
}

void TreePrototypeToMono(const TreePrototype& src, MonoTreePrototype& dst)
{
    dst.prefab = Scripting::ScriptingWrapperFor(static_cast<GameObject*>(src.prefab));
    dst.bendFactor = src.bendFactor;
}

// The prefab crosses over by instance ID and is held as a PPtr, which is resolved to an object
// when it is used.
void TreePrototypeToCpp(const MonoTreePrototype& src, TreePrototype& dst)
{
    dst.prefab = PPtr<GameObject>(Scripting::GetInstanceIDFor(src.prefab));
    dst.bendFactor = src.bendFactor;
}

// --- Prototype ---

TreeDatabase::Prototype::Prototype()
    : kind(kTreeKindNone), bounds(Vector3f::zero, Vector3f::zero), scale(1.0f, 1.0f, 1.0f), halfOverCutoff(kMemDynamicArray),
      materials(kMemDynamicArray), materialColors(kMemDynamicArray), billboardMaterials(kMemDynamicArray), boundsHeight(1.0f),
      boundsTop(1.0f), billboardWidth(1.0f), billboardAspect(1.0f), bendFactor(0.0f)
{
}

// Refuses a renderer without materials or with an empty material slot. It stops at the first empty
// slot, so a prefab with several gaps logs one warning.
bool TreeDatabase::Prototype::CheckMaterials(const Renderer& renderer, GameObject& prefabObject) const
{
    const int count = renderer.GetMaterialCount();
    if (count == 0)
    {
        LogTree(kScriptingWarning, prefabObject.GetInstanceID(), "The tree %s couldn't be instanced because it has no material.", prefabObject.GetName());
        return false;
    }
    for (int i = 0; i < count; ++i)
    {
        if (static_cast<Material*>(renderer.GetMaterial(i)) == nullptr)
        {
            LogTree(kScriptingWarning, prefabObject.GetInstanceID(), "The tree %s couldn't be instanced because one of the materials is missing.",
                    prefabObject.GetName());
            return false;
        }
    }
    return true;
}

// Classifies the prefab and derives its bounds, sizes and materials. A LODGroup takes precedence
// over a mesh on the same object. Every early return leaves kind at kTreeKindNone, and GetLODGroup
// and GetLegacyMesh then yield null, so a rejected prefab keeps its slot but has no geometry.
void TreeDatabase::Prototype::Set(const PPtr<GameObject>& prefabReference, float bend, bool ignorePrefabScale)
{
    prefab = prefabReference;
    // Reset before any check, so that a prototype set a second time does not keep the kind of its
    // former prefab when the new one is refused.
    kind = kTreeKindNone;
    GameObject* object = prefab;
    if (object == nullptr)
        return;
    const int id = object->GetInstanceID();
    const char* name = object->GetName();
    MeshFilter* filter = object->QueryComponent<MeshFilter>();
    MeshRenderer* meshRenderer = object->QueryComponent<MeshRenderer>();
    LODGroup* group = object->QueryComponent<LODGroup>();

    if (group != nullptr)
    {
        BillboardRenderer* billboard = nullptr;
        const int lodCount = group->GetLODCount();
        // The whole group is checked before anything is stored, and a single bad renderer rejects
        // the prefab.
        for (int l = 0; l < lodCount; ++l)
        {
            const LODGroup::LODRenderers& renderers = group->GetLOD(l).renderers;
            for (size_t r = 0; r < renderers.size(); ++r)
            {
                Renderer* renderer = renderers[r].renderer;
                if (renderer != nullptr && renderer->IsDerivedFrom(MeshRenderer::GetClassIDStatic()))
                {
                    if (!CheckMaterials(*renderer, *object))
                        return;
                }
                else if (renderer != nullptr && renderer->IsDerivedFrom(BillboardRenderer::GetClassIDStatic()))
                {
                    // With three LODs a billboard is accepted only at l = 2. GetRepresentation
                    // relies on this when it steps back one level to find meshes.
                    if (l != lodCount - 1)
                    {
                        LogTree(kScriptingWarning, id, "The tree %s couldn't be instanced because billboard can only appear as the last LOD.", name);
                        return;
                    }
                    billboard = static_cast<BillboardRenderer*>(renderer);
                }
                else
                {
                    // An empty renderer slot also ends up here and rejects the prefab.
                    LogTree(kScriptingWarning, id,
                            "The tree %s couldn't be instanced because one of its LODs contains renderer of type other than MeshRenderer and BillboardRenderer.",
                            name);
                    return;
                }
            }
        }
        MinMaxAABB box;
        GetLODGroupAABBUnawaken(box, *group);
        if (!box.IsValid())
        {
            LogTree(kScriptingWarning, id, "The tree %s couldn't be instanced because bounds could not be determined.", name);
            return;
        }
        bounds = AABB(box);
        kind = kTreeKindLODGroup;
        lodGroup = PPtr<LODGroup>(group);
        billboardRenderer = PPtr<BillboardRenderer>(billboard);
    }
    else
    {
        // A prefab without a MeshFilter counts as one without a mesh, so the test below covers
        // both.
        Mesh* mesh = filter != nullptr ? static_cast<Mesh*>(filter->GetSharedMesh()) : nullptr;
        if (mesh == nullptr || meshRenderer == nullptr)
        {
            LogTree(kScriptingWarning, id, "The tree %s couldn't be instanced because the prefab contains no valid mesh renderer.", name);
            return;
        }
        if (!CheckMaterials(*meshRenderer, *object))
            return;
        kind = kTreeKindLegacyMesh;
        legacyMesh = PPtr<Mesh>(mesh);
        const size_t count = size_t(meshRenderer->GetMaterialCount());
        // Copies a previous Set left are ours to destroy before the slots resize.
        for (size_t i = 0; i < materials.size(); ++i)
            DestroyCopy(materials, m_MaterialIDs, i);
        for (size_t i = 0; i < billboardMaterials.size(); ++i)
            DestroyCopy(billboardMaterials, m_BillboardMaterialIDs, i);
        billboardMaterials.resize_initialized(count, nullptr);
        materials.resize_initialized(count, nullptr);
        m_MaterialIDs.resize_initialized(count, 0);
        m_BillboardMaterialIDs.resize_initialized(count, 0);
        materialColors.resize_initialized(count, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
        halfOverCutoff.resize_initialized(count, 1.0f);
        for (size_t i = 0; i < count; ++i)
        {
            // A false result only warns: the tree remains a legacy-mesh prototype, and the loop
            // goes on with the other slots.
            if (!SetMaterial(int(i), meshRenderer->GetMaterial(int(i))))
                LogTree(kScriptingWarning, id,
                        "The tree %s must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting will not work correctly.", name);
        }
        bounds = mesh->GetLocalAABB();
        const Vector3f low = bounds.GetMin(), high = bounds.GetMax();
        // For bounds from (-1, 0, -2) to (1, 5, 1) the top is 5 and the height 5; the farthest
        // horizontal bound is 2, so the width is 1.9 * 2 = 3.8 and the aspect 0.76. The absolute
        // values matter because the billboard is centred on the tree's position, not on the middle
        // of its bounds.
        boundsTop = high.y;
        boundsHeight = 2.0f * bounds.GetExtent().y;
        billboardWidth = 1.9f * std::max(std::max(std::fabs(low.x), std::fabs(high.x)), std::max(std::fabs(low.z), std::fabs(high.z)));
        billboardAspect = billboardWidth / boundsHeight;
        bendFactor = bend;
    }

    // Reached only by accepted prefabs of either kind. The bounds take the scale in here, after
    // the billboard sizes were derived, so those sizes stay in the mesh's own units.
    scale = ignorePrefabScale ? Vector3f(1.0f, 1.0f, 1.0f) : object->GetComponentTransform().GetWorldScaleLossy();
    bounds.GetCenter() = Scale(bounds.GetCenter(), scale);
    bounds.GetExtent() = Scale(bounds.GetExtent(), scale);
}

// Returns false only when no billboard material could be set up. An index out of range or a null
// material changes nothing and returns true, so the caller does not warn about it.
bool TreeDatabase::Prototype::SetMaterial(int index, Material* material)
{
    if (index < 0 || size_t(index) >= materials.size() || material == nullptr)
        return true;
    const size_t i = size_t(index);
    static const Prismel::FastPropertyName kColor("_Color"), kCutoff("_Cutoff"), kHalfOverCutoff("_HalfOverCutoff"),
        kBendTree("_TerrainEngineBendTree");
    materialColors[i] = material->HasProperty(kColor) ? material->GetColor(kColor) : ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    halfOverCutoff[i] = 1.0f;
    // Stores half over the cutoff: a cutoff of 0.25 gives 2, and 0.5 gives 1, the same value a
    // material without a cutoff gets.
    if (material->HasProperty(kCutoff))
        halfOverCutoff[i] = 0.5f / material->GetFloat(kCutoff);

    // The old copy has to go first, since StoreCopy overwrites the only pointer to it.
    DestroyCopy(materials, m_MaterialIDs, i);
    StoreCopy(materials, m_MaterialIDs, i, Material::CreateMaterial(*material, kTreeHideFlags));
    DestroyCopy(billboardMaterials, m_BillboardMaterialIDs, i);
    // A second copy is needed because its shader is replaced below, while the first one keeps the
    // source shader for drawing the mesh.
    Material* billboard = Material::CreateMaterial(*material, kTreeHideFlags);
    StoreCopy(billboardMaterials, m_BillboardMaterialIDs, i, billboard);
    if (billboard == nullptr)
        return false;

    Shader* source = billboard->GetShader();
    Shader* billboardShader = source != nullptr ? source->GetDependency("BillboardShader") : nullptr;
    // The copy stays in its slot with the source shader, still owned and destroyed with the
    // others.
    if (billboardShader == nullptr)
        return false;
    // The shader is switched before the values are set, so that they are applied to the material
    // with its final shader.
    billboard->SetShader(billboardShader);
    billboard->SetColor(kColor, materialColors[i]);
    billboard->SetFloat(kHalfOverCutoff, halfOverCutoff[i]);
    billboard->SetMatrix(kBendTree, Matrix4x4f::identity);
    return true;
}

// The instance's width scales x and z and its height scales y, each times the prefab scale: width
// 2 and height 3 on a prefab scaled (1, 2, 1) give (2, 6, 2). Legacy-mesh trees are never rotated,
// which agrees with the partition's unrotated boxes.
void TreeDatabase::Prototype::GetTreeInstanceMatrix(Matrix4x4f& out, const Vector3f& worldPosition, const TreeInstance& instance, bool noRotation) const
{
    const Vector3f instanceScale = Scale(Vector3f(instance.widthScale, instance.heightScale, instance.widthScale), scale);
    Quaternionf rotation = Quaternionf::identity();
    // A turn about y in radians, written as a half-angle quaternion: a rotation of pi gives y = 1
    // and w = 0, half a turn.
    if (kind == kTreeKindLODGroup && !noRotation)
        rotation = Quaternionf(0.0f, std::sin(instance.rotation * 0.5f), 0.0f, std::cos(instance.rotation * 0.5f));
    out.SetTRS(worldPosition, rotation, instanceScale);
}

// Null for the other kinds, and also when the reference no longer resolves to an object.
LODGroup* TreeDatabase::Prototype::GetLODGroup() const
{
    return kind == kTreeKindLODGroup ? static_cast<LODGroup*>(lodGroup) : nullptr;
}

Mesh* TreeDatabase::Prototype::GetLegacyMesh() const
{
    return kind == kTreeKindLegacyMesh ? static_cast<Mesh*>(legacyMesh) : nullptr;
}

// Appends the meshes that stand for the tree, each with its matrix; out is not cleared. A legacy
// tree gives its one mesh, a LOD group the meshes of its coarsest level that is not the billboard.
// A prototype of neither kind adds nothing.
void TreeDatabase::Prototype::GetRepresentation(dynamic_array<std::pair<const Mesh*, Matrix4x4f> >& out) const
{
    if (Mesh* mesh = GetLegacyMesh())
    {
        out.push_back(std::make_pair(static_cast<const Mesh*>(mesh), Matrix4x4f::identity));
        return;
    }
    LODGroup* group = GetLODGroup();
    if (group == nullptr)
        return;
    // With three LODs this starts at 2, and a billboard there moves it to 1. A group whose only
    // LOD is the billboard ends at -1 and contributes nothing.
    int lod = group->GetLODCount() - 1;
    if (!billboardRenderer.IsNull())
        lod--;
    if (lod < 0)
        return;
    const LODGroup::LODRenderers& renderers = group->GetLOD(lod).renderers;
    for (size_t r = 0; r < renderers.size(); ++r)
    {
        Renderer* renderer = renderers[r].renderer;
        if (renderer == nullptr || !renderer->IsDerivedFrom(MeshRenderer::GetClassIDStatic()))
            continue;
        // The matrix is the renderer's own local transform, or identity when it has none.
        Matrix4x4f matrix = Matrix4x4f::identity;
        if (Transform* transform = renderer->GetGameObject().QueryComponentTransform())
            matrix.SetTRS(transform->GetLocalPosition(), transform->GetLocalRotation(), transform->GetLocalScale());
        out.push_back(std::make_pair(static_cast<const Mesh*>(static_cast<Mesh*>(static_cast<MeshRenderer*>(renderer)->GetSharedMesh())), matrix));
    }
}

// Destroys the material copies but keeps the slots, now null, so a second call finds nothing to
// destroy.
void TreeDatabase::Prototype::MainThreadCleanup()
{
    for (size_t i = 0; i < billboardMaterials.size(); ++i)
        DestroyCopy(billboardMaterials, m_BillboardMaterialIDs, i);
    for (size_t i = 0; i < materials.size(); ++i)
        DestroyCopy(materials, m_MaterialIDs, i);
}

// --- Database ---

float TreeDatabase::GroundHeight(const Vector3f& position) const
{
    // The terrain data must be set: it is used here without a null check, unlike in
    // UpdateTreeInstances.
    const Heightmap& heightmap = m_TerrainData->GetHeightmap();
    const float sizeY = heightmap.GetSize().y;
    // A flat terrain has no height to divide by: its trees stand at 0.
    if (!(sizeY > 0.0f))
        return 0.0f;
    // The stored height is a fraction of the terrain's height, like x and z of its width and
    // depth: ground at 10 on a terrain 20 high gives 0.5.
    return heightmap.GetInterpolatedHeight(position.x, position.z) / sizeY;
}

// An instance with a bad prototype index is logged and still appended; the validation in
// UpdateTreeInstances takes it out again. The y passed in is replaced by the ground height.
bool TreeDatabase::AddTree(const TreeInstance& instance)
{
    const bool valid = instance.index >= 0 && size_t(instance.index) < m_TreePrototypes.size();
    if (!valid)
        LogIndex("Cannot add tree instance: invalid prototype index %d", instance.index, 0);
    const size_t before = m_Instances.size();
    m_Instances.push_back(instance);
    TreeInstance& added = m_Instances.back();
    // A position that is not finite has no point on the heightmap to sample. It is left alone here
    // and removed by the validation.
    if (IsFinite(added.position))
        added.position.y = GroundHeight(added.position);
    UpdateTreeInstances();
    // The count is compared after validation: with 10 trees before, a rejected one brings the list
    // back to 10 and the result is false.
    return m_Instances.size() > before;
}

// Removes the trees within radius of a point and returns how many matched. Everything is in
// normalised terrain units, and position.y is compared with the tree's z. Remaining trees keep
// their order, but their indices shift.
int TreeDatabase::RemoveTrees(const Vector2f& position, float radius, int prototypeIndex)
{
    // An index that names no prototype matches nothing (-1 is any).
    if (prototypeIndex < -1 || (prototypeIndex >= 0 && size_t(prototypeIndex) >= m_TreePrototypes.size()))
        return 0;
    const float sqrRadius = radius * radius;
    std::vector<TreeInstance> kept;
    kept.reserve(m_Instances.size());
    for (const TreeInstance& tree : m_Instances)
    {
        const float dx = tree.position.x - position.x, dz = tree.position.z - position.y;
        const bool match = prototypeIndex == -1 || prototypeIndex == tree.index;
        // The edge of the circle counts as inside. With radius 0.1, a tree off by 0.03 and 0.04
        // gives 0.0025 <= 0.01 and goes. Because the test is negated as a whole, a distance that
        // is not a number keeps its tree.
        if (!(match && dx * dx + dz * dz <= sqrRadius))
            kept.push_back(tree);
    }
    const int removed = int(m_Instances.size() - kept.size());
    // Without a match the list stays untouched and nobody is notified, which spares the users a
    // needless rebuild.
    if (removed == 0)
        return 0;
    m_Instances.swap(kept);
    UpdateTreeInstances();
    return removed;
}

// Replaces one tree in place, so the other indices stay valid. Unlike AddTree it stores the
// position as given, neither clamped nor set on the ground.
bool TreeDatabase::SetTree(int index, const TreeInstance& instance)
{
    if (index < 0 || size_t(index) >= m_Instances.size())
    {
        LogIndex("Cannot set tree instance: invalid tree index %d", index, GetObjectInstanceID(m_TerrainData));
        return false;
    }
    if (instance.index < 0 || size_t(instance.index) >= m_TreePrototypes.size())
    {
        LogIndex("Cannot set tree instance: invalid prototype index %d", instance.index, GetObjectInstanceID(m_TerrainData));
        return false;
    }
    m_Instances[size_t(index)] = instance;
    // Reports only this index instead of a change to the whole list, so the call is cheap for a
    // single edit.
    m_TerrainData->NotifyUsersOnTreeUpdated(index);
    return true;
}

void TreeDatabase::SetTreePrototypes(const std::vector<TreePrototype>& prototypes)
{
    // The new list must be in place before ValidateTrees, which checks each tree's index against
    // its size. Trees are dropped before RefreshPrototypes notifies, so users do not meet an index
    // beyond the new prototypes.
    m_TreePrototypes = prototypes;
    ValidateTrees();
    RefreshPrototypes();
}

void TreeDatabase::RemoveTreePrototype(int)
{
    DebugStringToFile("only implemented in editor", 0, kSourceFile, __LINE__, kError, GetObjectInstanceID(m_TerrainData));
}

// Compacts the list in one pass: i reads, out writes, and survivors move down in order. If trees 1
// and 3 of five are bad, 0, 2 and 4 end up at 0, 1 and 2. Any tree index held from before may
// therefore name another tree afterwards.
void TreeDatabase::ValidateTrees()
{
    dynamic_array<int> invalid(kMemTempAlloc);
    size_t nonFinite = 0;
    const int prototypeCount = int(std::min<size_t>(m_TreePrototypes.size(), INT32_MAX));
    size_t out = 0;
    for (size_t i = 0; i < m_Instances.size(); ++i)
    {
        TreeInstance& tree = m_Instances[i];
        // Stored trees come from outside: a tree that is not finite has no
        // place on the terrain, and clamping would not give it one.
        if (!IsFinite(tree.position) || !std::isfinite(tree.widthScale) || !std::isfinite(tree.heightScale))
        {
            nonFinite++;
            continue;
        }
        if (tree.index < 0 || tree.index >= prototypeCount)
        {
            invalid.push_back(tree.index);
            continue;
        }
        // Trees slightly off the terrain are moved to its edge rather than removed: an x of -0.2
        // becomes 0 and 1.3 becomes 1.
        tree.position = Vector3f(Clamp01(tree.position.x), Clamp01(tree.position.y), Clamp01(tree.position.z));
        if (out != i)
            m_Instances[out] = tree;
        out++;
    }
    m_Instances.resize(out);

    // Each bad prototype index is logged once however many trees used it: 7, 7 and -1 give two
    // messages, for -1 and for 7.
    std::sort(invalid.begin(), invalid.end());
    invalid.erase(std::unique(invalid.begin(), invalid.end()), invalid.end());
    const int context = GetObjectInstanceID(m_TerrainData);
    for (int index : invalid)
        LogIndex("Tree removed: invalid prototype %d", index, context);
    if (nonFinite != 0)
        LogIndex("Tree removed: %d trees with a position or scale that is not a number", int(std::min<size_t>(nonFinite, INT32_MAX)), context);
}

// Validation comes first so that the users who react to the notification read a list without
// invalid trees. Without terrain data the list is validated and nobody is told.
void TreeDatabase::UpdateTreeInstances()
{
    ValidateTrees();
    if (m_TerrainData != nullptr)
        m_TerrainData->NotifyUsers(TerrainData::kTreeInstancesChanged);
}

// Puts every tree back on the ground by sampling the heightmap anew. Positions that are not finite
// are skipped and then removed by the validation.
void TreeDatabase::RecalculateTreePositions()
{
    for (TreeInstance& tree : m_Instances)
        if (IsFinite(tree.position))
            tree.position.y = GroundHeight(tree.position);
    UpdateTreeInstances();
}

// Rebuilds all prototypes from their sources. Pointers and references into m_Prototypes are
// invalid afterwards, and the closing kFlushAll tells users to drop what they derived from them.
void TreeDatabase::RefreshPrototypes()
{
    // The material copies are destroyed while their slots still exist; clearing the list first
    // would lose the pointers and IDs needed for that.
    for (Prototype& prototype : m_Prototypes)
        prototype.MainThreadCleanup();
    m_Prototypes.clear();
    m_Prototypes.resize(m_TreePrototypes.size());
    for (size_t i = 0; i < m_TreePrototypes.size(); ++i)
    {
        const TreePrototype& source = m_TreePrototypes[i];
        // A missing prefab logs an error but leaves its default slot in place. Skipping the slot
        // would shift the later prototypes away from the indices stored in the trees.
        if (static_cast<GameObject*>(source.prefab) != nullptr)
            m_Prototypes[i].Set(source.prefab, source.bendFactor, m_LegacyUnscaledPrototypes);
        else
            DebugStringToFile("A tree couldn't be loaded because the prefab is missing.", 0, kSourceFile, __LINE__, kError,
                              GetObjectInstanceID(m_TerrainData));
    }
    if (m_TerrainData != nullptr)
        m_TerrainData->NotifyUsers(TerrainData::kFlushAll);
}

// True when prototypes are still treated as unscaled and at least one prefab has a scale other
// than 1, the case where honouring the scale would change how its trees look. Missing prefabs are
// passed over.
bool TreeDatabase::NeedUpgradeScaledPrototypes() const
{
    if (!m_LegacyUnscaledPrototypes)
        return false;
    for (const TreePrototype& prototype : m_TreePrototypes)
    {
        GameObject* prefab = prototype.prefab;
        if (prefab == nullptr)
            continue;
        const Vector3f scale = prefab->GetComponentTransform().GetWorldScaleLossy();
        // Compares squared lengths, which saves the square root; a scale of exactly (1, 1, 1)
        // gives 0 and does not count.
        if (SqrMagnitude(scale - Vector3f(1.0f, 1.0f, 1.0f)) > Vector3f::epsilon * Vector3f::epsilon)
            return true;
    }
    return false;
}

// Releases only the material copies. The prototypes stay listed with their kind and bounds, and a
// later RefreshPrototypes makes new copies.
void TreeDatabase::MainThreadCleanup()
{
    for (Prototype& prototype : m_Prototypes)
        prototype.MainThreadCleanup();
}
