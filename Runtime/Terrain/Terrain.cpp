/*
 * Keeps a terrain's settings and drives what draws it: one set of splat materials, and per camera
 * a set of patch, tree and detail renderers that GetRenderer makes on demand. Lightmap and detail
 * density changes are pushed into the live sets at once, while material settings wait for
 * UpdateSplatMaterials, which FlushDirty calls. Data changes enter through OnTerrainChanged, which
 * either drops the sets or collects flags that FlushDirty turns into reloads. Dropped sets go to a
 * list shared by the terrains, and FreeRetiredRenderers deletes them in a later frame. While the
 * terrain is in the manager its game object is also a user of the terrain data, so SetTerrainData
 * moves that registration along.
 */
#include "Runtime/Terrain/Terrain.h"
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const int kMetaHideInEditor = 1;
    const int kLightmapMetaFlags = 0x800001;
    // The 16-bit form of index -1: uint32_t(-1) & 0xFFFF is 0xFFFF, so SetLightmapIndex(-1) stores
    // this same value.
    const uint16_t kNoLightmap = 0xFFFF;

    // Without a time manager the frame stays 0, so retired sets count as let go of in the current
    // frame and wait until FreeRetiredRenderers is called with all set.
    int CurrentFrame()
    {
        TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetFrameCount() : 0;
    }
}

// The names come in the order splat, add-pass, base map. ShaderNameTable below holds the same
// strings for the splat materials, so a change here has to be made there as well.
Terrain::ShaderNames Terrain::GetShaderNames(int materialType)
{
    switch (materialType)
    {
        case kBuiltInStandard:
            return { "Nature/Terrain/Standard", "Hidden/TerrainEngine/Splatmap/Standard-AddPass", "Diffuse" };
        case kBuiltInLegacySpecular:
            return { "Nature/Terrain/Specular", "Hidden/TerrainEngine/Splatmap/Specular-AddPass", "Hidden/TerrainEngine/Splatmap/Specular-Base" };
        default:
            // The legacy diffuse type, the custom type and any other value.
            return { "Nature/Terrain/Diffuse", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse" };
    }
}

Terrain::Terrain(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_IsInManager(false), m_LastPosition(Vector3f::zero), m_EnlightenProxyMesh(nullptr), m_Renderers(kMemDynamicArray)
{
    // Runs after the initialisers because it ends in DestroyProxyMesh, which reads
    // m_EnlightenProxyMesh and needs it to be null already.
    SetDefaultValues();
}

Terrain::~Terrain()
{
    // Moves the renderer sets to the retired list, which outlives this terrain; they are not freed
    // here.
    Flush();
    KORVI_DELETE(m_SplatMaterials, kMemTerrain);
}

namespace
{
    // Kept for the splat materials, which hold the names.
    const char* const kStandardShaderNames[3] = { "Nature/Terrain/Standard", "Hidden/TerrainEngine/Splatmap/Standard-AddPass", "Diffuse" };
    const char* const kSpecularShaderNames[3] = { "Nature/Terrain/Specular", "Hidden/TerrainEngine/Splatmap/Specular-AddPass",
                                                  "Hidden/TerrainEngine/Splatmap/Specular-Base" };
    const char* const kDiffuseShaderNames[3] = { "Nature/Terrain/Diffuse", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse" };
    // Returns static arrays, so the pointer stays valid for as long as the splat materials keep
    // it. Custom and unknown types fall through to the diffuse names, as in GetShaderNames.
    const char* const* ShaderNameTable(int materialType)
    {
        return materialType == Terrain::kBuiltInStandard ? kStandardShaderNames
             : materialType == Terrain::kBuiltInLegacySpecular ? kSpecularShaderNames : kDiffuseShaderNames;
    }
}

void Terrain::UpdateSplatMaterials()
{
    // A stored template counts only for the custom type. For the built-in types a null reference
    // is passed, and m_MaterialTemplate keeps its value for a later switch back.
    const PPtr<Material> templateMaterial = m_MaterialType == kCustomMaterial ? m_MaterialTemplate : PPtr<Material>();
    const char* const* names = ShaderNameTable(m_MaterialType);
    if (m_SplatMaterials == nullptr)
    {
        m_SplatMaterials = KORVI_NEW(SplatMaterials, kMemTerrain)(m_TerrainData, templateMaterial, names, m_LegacySpecular, m_LegacyShininess);
        return;
    }
    // The new values go in before UpdateMaterials, so that it works from the current template,
    // data and specular settings and not from a mix of old and new.
    m_SplatMaterials->SetTemplateMaterial(templateMaterial, names);
    m_SplatMaterials->SetTerrainData(m_TerrainData);
    m_SplatMaterials->SetSpecular(m_LegacySpecular, m_LegacyShininess);
    m_SplatMaterials->UpdateMaterials();
}

void Terrain::GetMaterials(dynamic_array<Material*>& out) const
{
    // Emptied first because SplatMaterials::GetMaterials appends; a reused array would otherwise
    // keep the materials of the previous call. Without splat materials the result is empty.
    out.resize_uninitialized(0);
    if (m_SplatMaterials != nullptr)
        m_SplatMaterials->GetMaterials(out);
}

Material* Terrain::TryGetSplatBaseMaterial() const
{
    // Null until the first UpdateSplatMaterials has made the splat materials.
    return m_SplatMaterials != nullptr ? m_SplatMaterials->GetSplatBaseMaterial() : nullptr;
}

// Shared by the constructor, Reset and SmartReset. It leaves the terrain data, the material
// template and the live renderer sets as they are.
void Terrain::SetDefaultValues()
{
    m_HeightmapPixelError = 5.0f;
    m_HeightmapMaximumLOD = 0;
    m_SplatMapDistance = 1000.0f;
    m_TreeDistance = 5000.0f;
    m_TreeBillboardDistance = 50.0f;
    m_TreeCrossFadeLength = 5.0f;
    m_TreeMaximumFullLODCount = 50;
    m_DetailObjectDistance = 80.0f;
    m_DetailObjectDensity = 1.0f;
    m_CastShadows = true;
    m_DrawHeightmap = true;
    m_DrawTreesAndFoliage = true;
    m_CollectDetailPatches = true;
    m_ReflectionProbeUsage = 1;
    m_MaterialType = kBuiltInStandard;
    m_LegacySpecular = ColorRGBA32(127, 127, 127, 255);
    m_LegacyShininess = 0.078125f;
    // Scale 1 and offset 0 leave lightmap coordinates unchanged; combined with the same default in
    // m_DynamicUVST the result is again (1, 1, 0, 0).
    m_LightmapTilingOffset = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    m_LightmapTilingOffsetDynamic = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    m_LightmapIndex = kNoLightmap;
    m_LightmapIndexDynamic = kNoLightmap;
    m_DynamicUVST = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    m_ChunkDynamicUVST = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    m_BakeLightProbesForTrees = true;
    for (PPtr<Terrain>& neighbour : m_Neighbors)
        neighbour = PPtr<Terrain>();
    m_EditorRenderFlags = kRenderAll;
    m_DirtyFlags = 0;
    DestroyProxyMesh();
}

void Terrain::DestroyProxyMesh()
{
    if (m_EnlightenProxyMesh != nullptr)
        DestroySingleObject(m_EnlightenProxyMesh);
    // Nulled so that a second call does nothing and GetEnlightenProxyMesh builds a new mesh when
    // next asked.
    m_EnlightenProxyMesh = nullptr;
}

// Builds the mesh on the first request and returns the same one afterwards. The terrain owns it
// and destroys it in DestroyProxyMesh, so a caller must not destroy it, nor keep the pointer
// across a reset or cleanup.
Mesh* Terrain::GetEnlightenProxyMesh()
{
    if (m_EnlightenProxyMesh != nullptr)
        return m_EnlightenProxyMesh;
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    const int kHideAndDontSave = 61;
    mesh->SetHideFlags(kHideAndDontSave);
    // A unit square in the XZ plane, not scaled to the terrain. Each corner's x and z equal its
    // texture coordinate: corner 1 at x 1, z 0 has uv (1, 0).
    const Vector3f corners[4] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1) };
    const Vector2f uvs[4] = { Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(1, 1) };
    // The two triangles share the edge between corners 1 and 2 and wind the same way, so both face
    // the same side.
    const uint16_t triangles[6] = { 0, 1, 2, 2, 1, 3 };
    mesh->SetVertices(corners, 4);
    mesh->SetUv(0, uvs, 4);
    mesh->SetIndices(triangles, 6, 0, kPrimitiveTriangles, true);
    mesh->SetChannelsDirty((1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0), false);
    // Stored only once the mesh is filled. When Produce fails above, the member stays null and the
    // next call tries again.
    m_EnlightenProxyMesh = mesh;
    return mesh;
}

void Terrain::Reset()
{
    Super::Reset();
    SetDefaultValues();
}

void Terrain::SmartReset()
{
    Super::SmartReset();
    SetDefaultValues();
}

void Terrain::MainThreadCleanup()
{
    DestroyProxyMesh();
    // The splat materials are objects: destroyed here, on the main thread,
    // not by the destructor on the deletion thread.
    KORVI_DELETE(m_SplatMaterials, kMemTerrain);
    Super::MainThreadCleanup();
}

// One path for reading and writing: the order of the calls, the names and the Align steps together
// form the stored layout, so a change to them needs a new version and handling for older data.
template<class TransferFunction>
void Terrain::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    // Goes through a local copy so that a read ends in SetTerrainData while m_TerrainData still
    // holds the old reference. Read straight into the member, the two would compare equal, and
    // neither the user registration nor the renderer sets would follow the new data.
    PPtr<TerrainData> data = m_TerrainData;
    transfer.Transfer(data, "m_TerrainData");
    if (transfer.IsReading())
        SetTerrainData(data);
    transfer.Transfer(m_TreeDistance, "m_TreeDistance");
    transfer.Transfer(m_TreeBillboardDistance, "m_TreeBillboardDistance");
    transfer.Transfer(m_TreeCrossFadeLength, "m_TreeCrossFadeLength");
    transfer.Transfer(m_TreeMaximumFullLODCount, "m_TreeMaximumFullLODCount");
    transfer.Transfer(m_DetailObjectDistance, "m_DetailObjectDistance");
    transfer.Transfer(m_DetailObjectDensity, "m_DetailObjectDensity");
    transfer.Transfer(m_HeightmapPixelError, "m_HeightmapPixelError");
    transfer.Transfer(m_SplatMapDistance, "m_SplatMapDistance");
    transfer.Transfer(m_HeightmapMaximumLOD, "m_HeightmapMaximumLOD");
    transfer.Transfer(m_CastShadows, "m_CastShadows");
    transfer.Transfer(m_DrawHeightmap, "m_DrawHeightmap");
    transfer.Transfer(m_DrawTreesAndFoliage, "m_DrawTreesAndFoliage");
    // Pads after the three bools, so that the next value starts on an aligned offset.
    transfer.Align();
    transfer.Transfer(m_ReflectionProbeUsage, "m_ReflectionProbeUsage");
    transfer.Transfer(m_MaterialType, "m_MaterialType");
    transfer.Transfer(m_LegacySpecular, "m_LegacySpecular");
    transfer.Transfer(m_LegacyShininess, "m_LegacyShininess");
    PPtr<Material> material = m_MaterialTemplate;
    transfer.Transfer(material, "m_MaterialTemplate");
    if (transfer.IsReading())
        SetMaterialTemplate(material);
    transfer.Transfer(m_LightmapIndex, "m_LightmapIndex", kLightmapMetaFlags);
    transfer.Transfer(m_LightmapIndexDynamic, "m_LightmapIndexDynamic", kLightmapMetaFlags);
    transfer.Transfer(m_LightmapTilingOffset, "m_LightmapTilingOffset", kLightmapMetaFlags);
    transfer.Transfer(m_LightmapTilingOffsetDynamic, "m_LightmapTilingOffsetDynamic", kLightmapMetaFlags);
    transfer.Transfer(m_BakeLightProbesForTrees, "m_BakeLightProbesForTrees");
    transfer.Align();
    transfer.Transfer(m_DynamicUVST, "m_DynamicUVST", kLightmapMetaFlags);
    transfer.Transfer(m_ChunkDynamicUVST, "m_ChunkDynamicUVST", kLightmapMetaFlags);
    // Before version 3 the material came only from a template.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(2))
        m_MaterialType = m_MaterialTemplate.IsNull() ? kBuiltInLegacyDiffuse : kCustomMaterial;
    (void)kMetaHideInEditor;
}

IMPLEMENT_OBJECT_SERIALIZE(Terrain)

// --- Registration ---

void Terrain::AddToManager()
{
    if (ITerrainManager* manager = GetITerrainManager())
        manager->AddTerrain(this);
    // Set even when there is no manager, since SetTerrainData uses the flag to decide whether the
    // data's user list needs updating.
    m_IsInManager = true;
    if (TerrainData* data = m_TerrainData)
        data->AddUser(GetGameObjectPtr());
}

void Terrain::RemoveFromManager()
{
    if (ITerrainManager* manager = GetITerrainManager())
        manager->RemoveTerrain(this);
    m_IsInManager = false;
    if (TerrainData* data = m_TerrainData)
        data->RemoveUser(GetGameObjectPtr());
    // The sets belong to a terrain that is no longer drawn; if it is added again, GetRenderer
    // makes new ones.
    Flush();
}

// --- Queries ---

Vector3f Terrain::GetPosition() const
{
    GameObject* gameObject = GetGameObjectPtr();
    // Without a game object or transform the terrain counts as standing at the origin, so callers
    // need no check of their own.
    if (gameObject == nullptr || gameObject->QueryComponentTransform() == nullptr)
        return Vector3f::zero;
    return gameObject->GetComponentTransform().GetPosition();
}

// The editor flag and the terrain's own setting must both allow it; either one alone can switch
// the heightmap off.
bool Terrain::NeedRenderTerrainGeometry() const
{
    return (m_EditorRenderFlags & kRenderHeightmap) != 0 && m_DrawHeightmap;
}

bool Terrain::NeedRenderTrees() const
{
    // A tree distance of 0.001 or less also switches trees off, which spares the work for trees
    // that could not be seen.
    return (m_EditorRenderFlags & kRenderTrees) != 0 && m_DrawTreesAndFoliage && m_TreeDistance > 0.001f;
}

// --- Per-camera renderers ---

Terrain::Renderer* Terrain::GetRenderer(const Camera* camera, bool create)
{
    GameObject* gameObject = GetGameObjectPtr();
    // The terrain's layer must be in the camera's culling mask: mask 0x1 against layer bit 0x100
    // gives 0 and no renderer. This return comes before the frame stamp, so a set whose camera
    // stops showing the layer ages until it is collected.
    if (camera == nullptr || gameObject == nullptr || (camera->GetCullingMask() & gameObject->GetLayerMask()) == 0)
        return nullptr;
    const int frame = CurrentFrame();
    for (Renderer& entry : m_Renderers)
        if (entry.camera == camera)
        {
            // The stamp is what keeps the set alive in GarbageCollectRenderers. The returned
            // pointer leads into m_Renderers, so it must not be held across a call that adds,
            // collects or flushes sets.
            entry.lastUsedFrame = frame;
            return &entry;
        }
    TerrainData* data = m_TerrainData;
    // With create false this is a plain lookup, and without terrain data there is nothing to build
    // renderers from.
    if (!create || data == nullptr)
        return nullptr;
    const Vector3f position = GetPosition();
    Renderer entry;
    entry.camera = camera;
    entry.terrain = KORVI_NEW(TerrainRenderer, kMemTerrain)(GetInstanceID(), m_TerrainData, position);
    entry.trees = KORVI_NEW(TreeRenderer, kMemTerrain)(data->GetTreeDatabase(), position);
    entry.details = KORVI_NEW(DetailRenderer, kMemTerrain)(m_TerrainData, position);
    // The lightmap setters reach only sets that exist at the time, so a new set has to be given
    // the current indices and tiling here.
    entry.terrain->SetLightmapIndices(GetLightmapIndices());
    entry.details->SetLightmapIndices(GetLightmapIndices());
    // Relies on the static and dynamic types being consecutive values, static first.
    for (int type = kStaticLightmap; type <= kDynamicLightmap; ++type)
    {
        const Vector4f st = GetLightmapSTConsideringDynamicUVRect(LightmapType(type));
        entry.terrain->SetLightmapST(st, type);
        entry.details->SetLightmapST(st, type);
    }
    entry.lastUsedFrame = frame;
    // Grows by exactly one element.
    m_Renderers.reserve(m_Renderers.size() + 1);
    // The entry is copied with its raw pointers; from here the array's element is the owner, until
    // DeleteRenderer takes them over.
    m_Renderers.push_back(entry);
    return &m_Renderers.back();
}

namespace
{
    // Renderer sets let go of this frame: the patch renderers a camera queued
    // while culling point into them until that camera has drawn, and a camera
    // script may disable the terrain or swap its data in between.
    struct RetiredRenderers
    {
        int frame;
        TerrainRenderer* terrain;
        TreeRenderer* trees;
        DetailRenderer* details;
    };
    // One list for all terrains, made on first use and without a lock, so its users have to stay
    // on one thread.
    std::vector<RetiredRenderers>& Retired()
    {
        static std::vector<RetiredRenderers> s_Retired;
        return s_Retired;
    }
}

// Despite the name nothing is freed here: the three renderers change owner to the retired list,
// stamped with the current frame.
void Terrain::DeleteRenderer(Renderer& renderer)
{
    // Its queued patches draw nothing from now on.
    if (renderer.terrain != nullptr)
        renderer.terrain->Retire();
    Retired().push_back(RetiredRenderers{ CurrentFrame(), renderer.terrain, renderer.trees, renderer.details });
    // Cleared after the hand-over, so that the entry left in m_Renderers no longer refers to
    // renderers the retired list will delete.
    renderer.terrain = nullptr, renderer.trees = nullptr, renderer.details = nullptr;
}

void Terrain::FreeRetiredRenderers(bool all)
{
    std::vector<RetiredRenderers>& retired = Retired();
    const int frame = CurrentFrame();
    size_t kept = 0;
    for (size_t i = 0; i < retired.size(); ++i)
    {
        RetiredRenderers& entry = retired[i];
        // A set retired in frame 10 survives calls made in frame 10 and is deleted by the first
        // call in frame 11. With all set, the frame is ignored, so no queued draw may still point
        // into the sets.
        if (!all && entry.frame == frame)
        {
            // Compacts in place: kept never runs ahead of i, so no entry is overwritten before it
            // has been looked at.
            retired[kept++] = entry;
            continue;
        }
        KORVI_DELETE(entry.trees, kMemTerrain);
        KORVI_DELETE(entry.terrain, kMemTerrain);
        KORVI_DELETE(entry.details, kMemTerrain);
    }
    retired.resize(kept);
}

// Counts sets, not single renderers: one retired camera entry adds 1 for its three renderers.
size_t Terrain::GetRetiredRendererCount()
{
    return Retired().size();
}

void Terrain::GarbageCollectRenderers()
{
    const uint32_t frame = uint32_t(CurrentFrame());
    size_t kept = 0;
    for (size_t i = 0; i < m_Renderers.size(); ++i)
    {
        Renderer& entry = m_Renderers[i];
        // The unsigned difference stays right when the frame counter passes the largest int:
        // 0x80000001 - 0x7FFFFFFF is 2. A set used exactly kRendererFramesKept frames ago is still
        // kept.
        if (frame - uint32_t(entry.lastUsedFrame) <= uint32_t(kRendererFramesKept) && entry.camera != nullptr)
            m_Renderers[kept++] = entry;
        else
            DeleteRenderer(entry);
    }
    // The cut-off tail holds only entries that were handed to the retired list or copied further
    // down, so there is nothing left in it to free.
    m_Renderers.resize_uninitialized(kept);
}

// Retires each set before the array is cleared; clearing alone would lose the pointers, since the
// entries are plain copies without an owner's destructor.
void Terrain::Flush()
{
    for (Renderer& entry : m_Renderers)
        DeleteRenderer(entry);
    m_Renderers.clear();
}

void Terrain::OnTerrainChanged(TerrainData::ChangedFlags flags)
{
    // Detail changes are applied at once and do not wait for FlushDirty.
    if (flags & TerrainData::kDetailsChanged)
        for (Renderer& entry : m_Renderers)
            entry.details->ReloadDirtyDetails();
    if (flags & TerrainData::kFlushAll)
    {
        // No flag is recorded for this change: sets made after the flush are built from the data
        // as it then is.
        Flush();
        return;
    }
    // Flags add up over several changes, so that FlushDirty does each kind of reload once, however
    // many edits came before it.
    m_DirtyFlags |= flags;
}

void Terrain::FlushDirty()
{
    // Without data the sets are dropped, which leaves the loops below with nothing to visit;
    // otherwise the materials are brought up to date even when no flag is set.
    if (GetTerrainData() == nullptr)
        Flush();
    else
        UpdateSplatMaterials();
    if (m_DirtyFlags & TerrainData::kDelayedHeightmapChanged)
        for (Renderer& entry : m_Renderers)
            entry.terrain->ReloadPrecomputedError();
    // Trees stand on the ground, so a height change reloads them as well. Testing both flags
    // together reloads them once when both are set.
    if (m_DirtyFlags & (TerrainData::kHeightmapChanged | TerrainData::kTreeInstancesChanged))
        for (Renderer& entry : m_Renderers)
            entry.trees->ReloadTrees();
    if (m_DirtyFlags & TerrainData::kHeightmapChanged)
    {
        for (Renderer& entry : m_Renderers)
            entry.details->ReloadAllDetails();
        for (Renderer& entry : m_Renderers)
            entry.terrain->ReloadAll();
    }
    m_DirtyFlags = 0;
}

void Terrain::OnTreeUpdated(int treeIndex)
{
    for (Renderer& entry : m_Renderers)
        entry.trees->TreeUpdated(treeIndex);
}

// --- Settings ---

void Terrain::SetTerrainData(const PPtr<TerrainData>& data)
{
    // An unchanged reference keeps the live sets; without this test every repeated assignment
    // would throw them away.
    if (data == m_TerrainData)
        return;
    // Outside the manager the game object is not registered as a user, and AddToManager registers
    // it later with whatever data is set then. Here the old data must be left before m_TerrainData
    // is overwritten.
    if (m_IsInManager)
    {
        if (TerrainData* old = m_TerrainData)
            old->RemoveUser(GetGameObjectPtr());
        if (TerrainData* now = data)
            now->AddUser(GetGameObjectPtr());
    }
    m_TerrainData = data;
    // The existing sets were built from the old data and its tree database, so they cannot be
    // carried over. Patches already queued stay valid because the sets are only retired.
    Flush();
}

void Terrain::SetMaterialTemplate(const PPtr<Material>& material)
{
    m_MaterialTemplate = material;
}

void Terrain::SetMaterialType(MaterialType type)
{
    m_MaterialType = type;
}

void Terrain::SetLegacySpecular(const ColorRGBA32& colour)
{
    m_LegacySpecular = colour;
}

void Terrain::SetLegacyShininess(float value)
{
    m_LegacyShininess = value;
}

// --- Lightmaps ---

void Terrain::SetLightmapIndices(LightmapIndices indices)
{
    if (indices == GetLightmapIndices())
        return;
    // Both indices travel in one 32-bit value, static in the low half and dynamic in the high
    // half: 0xFFFF0003 means static lightmap 3 and no dynamic one.
    m_LightmapIndex = uint16_t(indices & 0xFFFF);
    m_LightmapIndexDynamic = uint16_t(indices >> 16);
    for (Renderer& entry : m_Renderers)
    {
        entry.terrain->SetLightmapIndices(indices);
        entry.details->SetLightmapIndices(indices);
    }
}

void Terrain::SetLightmapIndex(int index, LightmapType type)
{
    uint32_t value;
    // Of the negative values only -1 passes: -2 becomes 0xFFFFFFFE as unsigned, fails the range
    // test and is refused like an index that is too large.
    if (index == -1 || uint32_t(index) <= 0xFFFF)
        value = uint32_t(index) & 0xFFFF;
    else
    {
        // A refused index does not leave the old one in place; the terrain ends up without a
        // lightmap of that type.
        value = kNoLightmap;
        char message[64];
        snprintf(message, sizeof(message), "Lightmap index must be less than %d", 65535);
        ErrorStringObject(message, this);
    }
    LightmapIndices indices = GetLightmapIndices();
    // Replaces one half and keeps the other: dynamic index 5 put into 0xFFFF0003 gives 0x00050003.
    if (type == kStaticLightmap)
        indices = (indices & 0xFFFF0000u) | value;
    else
        indices = (indices & 0x0000FFFFu) | (value << 16);
    SetLightmapIndices(indices);
}

Vector4f Terrain::GetLightmapSTConsideringDynamicUVRect(LightmapType type) const
{
    if (type == kStaticLightmap)
        return m_LightmapTilingOffset;
    const Vector4f& st = m_LightmapTilingOffsetDynamic;
    const Vector4f& d = m_DynamicUVST;
    // Folds two steps into one, the dynamic rectangle first and then the stored tiling: st.x * (u
    // * d.x + d.z) + st.z. With st.x 0.5, st.z 0.25, d.x 0.5 and d.z 0.5 the scale is 0.25 and the
    // offset 0.5, so u = 1 lands at 0.75 either way.
    return Vector4f(st.x * d.x, st.y * d.y, st.z + st.x * d.z, st.w + st.y * d.w);
}

void Terrain::UpdateTerrainRendererLightmapST(LightmapType type)
{
    const Vector4f st = GetLightmapSTConsideringDynamicUVRect(type);
    for (Renderer& entry : m_Renderers)
    {
        entry.terrain->SetLightmapST(st, type);
        entry.details->SetLightmapST(st, type);
    }
}

void Terrain::SetLightmapST(const Vector4f& st, LightmapType type)
{
    Vector4f& stored = type == kStaticLightmap ? m_LightmapTilingOffset : m_LightmapTilingOffsetDynamic;
    if (stored.x == st.x && stored.y == st.y && stored.z == st.z && stored.w == st.w)
        return;
    // Stored before the push, because UpdateTerrainRendererLightmapST reads the member back and
    // combines it with the dynamic rectangle.
    stored = st;
    UpdateTerrainRendererLightmapST(type);
}

void Terrain::SetDynamicUVST(const Vector4f& dynamicUVST, const Vector4f& chunkDynamicUVST)
{
    m_DynamicUVST = dynamicUVST;
    m_ChunkDynamicUVST = chunkDynamicUVST;
    // Only the dynamic type is pushed, since the static tiling does not depend on m_DynamicUVST.
    // The chunk value is stored but plays no part in what the renderers get here.
    UpdateTerrainRendererLightmapST(kDynamicLightmap);
}

// --- Details, neighbours, heights, bounds, trees ---

void Terrain::SetDetailObjectDensity(float value)
{
    // Clamped before the comparison, so asking for 2 while the density is already 1 changes
    // nothing and skips the costly reload.
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    if (value == m_DetailObjectDensity)
        return;
    m_DetailObjectDensity = value;
    for (Renderer& entry : m_Renderers)
        entry.details->ReloadAllDetails();
}

void Terrain::SetNeighbors(Terrain* left, Terrain* top, Terrain* right, Terrain* bottom)
{
    // The order of the slots is left, top, right, bottom. The link goes one way: the neighbours
    // are not told and need their own call.
    m_Neighbors[0] = PPtr<Terrain>(left);
    m_Neighbors[1] = PPtr<Terrain>(top);
    m_Neighbors[2] = PPtr<Terrain>(right);
    m_Neighbors[3] = PPtr<Terrain>(bottom);
}

float Terrain::SampleHeight(Vector3f worldPosition) const
{
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
    {
        ErrorStringObject("Terrain has no valid TerrainData!", this);
        return 0.0f;
    }
    // Only the terrain's position is taken off; its rotation and scale play no part.
    const Vector3f local = worldPosition - GetPosition();
    const Vector3f size = data->GetHeightmap().GetSize();
    // Heights are looked up by fractions of the terrain's size: at position x 100 and size 500,
    // world x 350 becomes (350 - 100) / 500 = 0.5. The terrain's own y is not added to the result.
    return data->GetHeightmap().GetInterpolatedHeight(local.x / size.x, local.z / size.z);
}

AABB Terrain::GetWorldAABB() const
{
    TerrainData* data = m_TerrainData;
    // Without data: a box of no size at the terrain's position.
    if (data == nullptr)
        return AABB(GetPosition(), Vector3f::zero);
    AABB bounds = data->GetHeightmap().CalculateBounds();
    // Moves the local copy of the box from terrain space to world space; its size stays the same.
    bounds.GetCenter() += GetPosition();
    return bounds;
}

bool Terrain::AddTreeInstance(const TreeInstance& instance)
{
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
        return false;
    TreeDatabase& trees = data->GetTreeDatabase();
    // Has to be read before AddTree, after which the list is no longer empty.
    const bool wasEmpty = trees.GetInstances().empty();
    if (!trees.AddTree(instance))
        return false;
    for (Renderer& entry : m_Renderers)
    {
        // With the first tree, the renderer made over an empty database is replaced by one built
        // from the filled database. Later trees are injected one by one, which relies on AddTree
        // putting the new instance last.
        if (wasEmpty)
        {
            KORVI_DELETE(entry.trees, kMemTerrain);
            entry.trees = KORVI_NEW(TreeRenderer, kMemTerrain)(trees, GetPosition());
        }
        else
            entry.trees->InjectTree(trees.GetInstances().back());
    }
    return true;
}

void Terrain::RemoveTrees(const Vector2f& position, float radius, int prototypeIndex)
{
    TerrainData* data = m_TerrainData;
    // When no tree matched, the renderers are left alone.
    if (data == nullptr || data->GetTreeDatabase().RemoveTrees(position, radius, prototypeIndex) == 0)
        return;
    // The database takes a flat position and the renderers a 3D one, so the second component moves
    // to z: (0.25, 0.5) becomes (0.25, 0, 0.5).
    for (Renderer& entry : m_Renderers)
        if (entry.trees != nullptr)
            entry.trees->RemoveTrees(Vector3f(position.x, 0.0f, position.y), radius, prototypeIndex);
}

void Terrain::ApplyDelayedHeightmapModification()
{
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
        return;
    dynamic_array<int> recomputed(kMemTempAlloc);
    data->GetHeightmap().RecomputeInvalidPatches(recomputed);
    // Nothing was pending, so trees and renderers already match the heights and this call costs
    // little.
    if (recomputed.empty())
        return;
    // The trees stood on the heights before the edit: they follow the ground.
    data->GetTreeDatabase().RecalculateTreePositions();
    // Every terrain on this data drew the pending patches at full detail:
    // once recomputed here, no other terrain would find them pending again.
    // This terrain reloads its own even when it is no user of the data.
    bool self = false;
    const TerrainData::Users& users = data->GetUsers();
    for (size_t i = 0; i < users.size(); ++i)
    {
        GameObject* user = users[i];
        Terrain* terrain = user != nullptr ? user->QueryComponent<Terrain>() : nullptr;
        // A user's game object may have no terrain component, or one that shows other data;
        // neither has patches of this data to refresh.
        if (terrain == nullptr || terrain->GetTerrainData() != data)
            continue;
        self = self || terrain == this;
        terrain->OnDelayedHeightmapApplied();
    }
    if (!self)
        OnDelayedHeightmapApplied();
}

// Height edits alter the patches' error values and bounds, and details stand on the ground, so
// these three are refreshed. This is lighter than the ReloadAll that FlushDirty does for
// kHeightmapChanged.
void Terrain::OnDelayedHeightmapApplied()
{
    for (Renderer& entry : m_Renderers)
    {
        entry.terrain->ReloadPrecomputedError();
        entry.terrain->ReloadBounds();
        entry.details->ReloadAllDetails();
    }
}

void RegisterClass_Terrain()
{
    RegisterInitializeClassCallback(Terrain::GetClassIDStatic(), &Terrain::RegisterClass, nullptr, nullptr, nullptr);
}
