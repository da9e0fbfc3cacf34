/*
 * Draws a terrain's detail meshes for the camera given to Render. Render advances the wave clock
 * and frame counter, refreshes prototypes and atlas, turns the camera position into a patch range,
 * fetches patches through GrabCachedPatch, tests them, then adds draws that share one property
 * sheet per mode. GrabCachedPatch builds a mesh on the first request and stamps the patch with the
 * frame counter, which the sweep at the end of a collecting Render compares. The two Reload
 * methods just drop cache entries; the rebuilding waits for the next Render that asks for those
 * patches.
 */
#include "Runtime/Terrain/DetailRenderer.h"
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/NormalizeOrZero.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const int kDetailMaterialHideFlags = 61;
    // Indexed by DetailRenderMode, so the order of the names must follow that enum.
    const char* const kDetailShaderNames[kDetailRenderModeCount] = {
        "Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
        "Hidden/TerrainEngine/Details/Vertexlit",
        "Hidden/TerrainEngine/Details/WavingDoublePass",
    };

    struct DetailPropertyNames
    {
        Prismel::FastPropertyName cutoff{"_Cutoff"};
        Prismel::FastPropertyName mainTex{"_MainTex"};
        Prismel::FastPropertyName maxDistanceSqr{"_maxDistanceSqr"};
        Prismel::FastPropertyName cameraPosition{"_CameraPosition"};
        Prismel::FastPropertyName waveAndDistance{"_WaveAndDistance"};
        Prismel::FastPropertyName wavingTint{"_WavingTint"};
        Prismel::FastPropertyName cameraRight{"_CameraRight"};
        Prismel::FastPropertyName cameraUp{"_CameraUp"};
    };

    const DetailPropertyNames& DetailNames()
    {
        // Built on the first call instead of at program start, then shared by the renderers; the
        // constructor and Render both take their property names from here.
        static const DetailPropertyNames s_Names;
        return s_Names;
    }

    Shader* FindDetailShader(const char* name)
    {
        ScriptMapper* mapper = GetScriptMapperPtr();
        return mapper != nullptr ? mapper->FindShader(name) : nullptr;
    }

    // The patch a coordinate falls in, rounded to the nearer border; the
    // conversion saturates, so a far or non-finite camera gives a range
    // clamped to the terrain.
    int PatchIndex(float value) { return SaturatingFloatToInt<int>(std::floor(value + 0.5f)); }
    // The view distance in patches, rounded up, plus one because PatchIndex rounds and may name
    // the neighbour of the patch the camera stands in. Ten units on a 32-unit terrain of 4 patches
    // give 1.25, so 2 + 1 = 3; a distance of 0 still reaches 1 patch.
    int PatchReach(float value) { return SaturatingFloatToInt<int>(std::ceil(value)) + 1; }
    int ClampRangeEnd(int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }
}

DetailPatchRender::~DetailPatchRender()
{
    DestroyMesh();
}

void DetailPatchRender::DestroyMesh()
{
    // The ID is looked up and its result compared with the pointer, so a mesh that is already gone
    // is not dereferenced. With both fields reset below, a second call, such as the destructor's
    // after Cleanup, does nothing.
    if (mesh != nullptr && Object::IDToPointer(meshInstanceID) == mesh)
        DestroySingleObject(mesh);
    mesh = nullptr;
    meshInstanceID = 0;
}

DetailRenderer::DetailRenderer(PPtr<TerrainData> terrainData, const Vector3f& position) : m_TerrainData(terrainData), m_Position(position)
{
    bool missing = false;
    for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
    {
        Shader* shader = FindDetailShader(kDetailShaderNames[mode]);
        if (shader == nullptr)
        {
            // Set even when Diffuse stands in, so a single error after the loop covers however
            // many shaders were missing.
            missing = true;
            shader = FindDetailShader("Diffuse");
        }
        // The mode keeps a null material, and Render then adds no draws for it.
        if (shader == nullptr)
            continue;
        m_Materials[mode] = Material::CreateMaterial(*shader, kDetailMaterialHideFlags);
        if (m_Materials[mode] != nullptr)
        {
            m_MaterialIDs[mode] = m_Materials[mode]->GetInstanceID();
            m_Materials[mode]->SetFloat(DetailNames().cutoff, 0.375f);
        }
    }
    if (missing)
        ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader in Graphics settings.");
}

DetailRenderer::~DetailRenderer()
{
    Cleanup();
    for (PatchCache& cache : m_Patches)
        cache.clear();
}

void DetailRenderer::Cleanup()
{
    for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
    {
        if (m_Materials[mode] != nullptr && Object::IDToPointer(m_MaterialIDs[mode]) == m_Materials[mode])
            DestroySingleObject(m_Materials[mode]);
        m_Materials[mode] = nullptr;
        m_MaterialIDs[mode] = 0;
    }
    for (PatchCache& cache : m_Patches)
        for (PatchCache::value_type& entry : cache)
        {
            entry.second.DestroyMesh();
            // The entry stays in the map without a mesh; clearing the flag makes the next
            // GrabCachedPatch build it again.
            entry.second.inited = false;
        }
}

void DetailRenderer::ReloadAllDetails()
{
    m_ReloadAllCount++;
    for (PatchCache& cache : m_Patches)
        cache.clear();
}

void DetailRenderer::ReloadDirtyDetails()
{
    m_ReloadDirtyCount++;
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
        return;
    DetailDatabase& details = data->GetDetailDatabase();
    for (PatchCache& cache : m_Patches)
        for (PatchCache::iterator it = cache.begin(); it != cache.end();)
        {
            const DetailPatchRender& patch = it->second;
            // The bounds are tested first because the patch count may have shrunk since the patch
            // was cached. The dirty state is only read here, so this must run before the database
            // forgets it.
            if (patch.x < details.GetPatchCount() && patch.z < details.GetPatchCount() && details.IsPatchDirty(patch.x, patch.z))
                it = cache.erase(it);
            else
                ++it;
        }
}

// Needs live terrain data and a current m_TerrainSize, both of which Render provides. The returned
// reference stays good until the entry is erased, as map nodes do not move.
DetailPatchRender& DetailRenderer::GrabCachedPatch(int x, int z, DetailRenderMode mode, float density)
{
    TerrainData* data = m_TerrainData;
    DetailDatabase& details = data->GetDetailDatabase();
    DetailPatchRender& patch = m_Patches[mode][x + z * details.GetPatchCount()];
    if (!patch.inited)
    {
        // The density counts only at this moment: a cached patch keeps the one it was built with
        // until it is dropped.
        patch.mesh = details.BuildMesh(x, z, m_TerrainSize, mode, density);
        patch.meshInstanceID = patch.mesh != nullptr ? patch.mesh->GetInstanceID() : 0;
        // A build without a mesh is remembered as well, so an empty patch is not attempted again
        // in each frame.
        patch.isMeshNull = patch.mesh == nullptr;
        patch.x = x;
        patch.z = z;
        patch.inited = true;
        m_BuildCount++;
    }
    patch.lastUsed = m_FrameCounter;
    return patch;
}

void DetailRenderer::Render(Camera* camera, float viewDistance, int layer, float density, bool collectDetailPatches)
{
    m_RenderCount++;
    TerrainData* data = m_TerrainData;
    if (data == nullptr || camera == nullptr)
        return;
    DetailDatabase& details = data->GetDetailDatabase();
    density = Clamp01(density);
    // The wave clock stands still while the world is not playing. The strength scales its rate: at
    // strength 0.5, one second adds 0.025.
    if (IsWorldPlaying())
        if (TimeManager* time = GetTimeManagerPtr())
            m_WaveTime += time->GetDeltaTime() * details.GetWavingGrassStrength() * 0.05f;
    m_FrameCounter++;

    // Must be set before the patch loop, since GrabCachedPatch hands it to BuildMesh.
    m_TerrainSize = data->GetHeightmap().GetSize();
    const int patchCount = details.GetPatchCount();
    if (patchCount == 0)
        return;
    details.UpdateDetailPrototypesIfDirty();
    const DetailPropertyNames& names = DetailNames();
    // Done after the prototype update and on each Render, so the materials follow an atlas that
    // was replaced in between.
    for (Material* material : m_Materials)
        if (material != nullptr && material->HasProperty(names.mainTex))
            material->SetTexture(names.mainTex, details.GetAtlasTexture());

    const Vector3f cameraPosition = camera->GetGameObject().GetComponentTransform().GetPosition();
    const Vector3f r = cameraPosition - m_Position;
    const float p = float(patchCount);
    // The camera is measured from the terrain's corner in units of patches. With 8-unit patches, x
    // = 27 gives 3.375 and index 3, while x = 5 gives 0.625 and already index 1.
    const int ix = PatchIndex(r.x * p / m_TerrainSize.x), iz = PatchIndex(r.z * p / m_TerrainSize.z);
    const int kx = PatchReach(viewDistance * p / m_TerrainSize.x), kz = PatchReach(viewDistance * p / m_TerrainSize.z);
    const int last = patchCount - 1;
    // Sums and differences are taken in 64 bits because a saturated index plus or minus the reach
    // could overflow an int.
    const int64_t x0 = ClampRangeEnd(int(std::max<int64_t>(int64_t(ix) - kx, 0)), last);
    const int64_t x1 = ClampRangeEnd(int(std::clamp<int64_t>(int64_t(ix) + kx, 0, INT32_MAX)), last);
    const int64_t z0 = ClampRangeEnd(int(std::max<int64_t>(int64_t(iz) - kz, 0)), last);
    const int64_t z1 = ClampRangeEnd(int(std::clamp<int64_t>(int64_t(iz) + kz, 0, INT32_MAX)), last);

    Plane planes[6];
    ExtractProjectionPlanes(camera->GetWorldToClipMatrix(), planes);
    // Without a usable billboard shader the mode is skipped before GrabCachedPatch, so no
    // billboard meshes are built either.
    const bool billboardsSupported = m_Materials[kDetailBillboard] != nullptr && m_Materials[kDetailBillboard]->GetShader() != nullptr &&
        m_Materials[kDetailBillboard]->GetShader()->IsSupported();
    const float viewDistanceSqr = viewDistance * viewDistance;

    for (int z = 0; z < patchCount; ++z)
        for (int x = 0; x < patchCount; ++x)
        {
            const bool inRange = x >= x0 && x <= x1 && z >= z0 && z <= z1;
            if (collectDetailPatches && !inRange)
                continue;
            if (details.IsPatchEmpty(x, z))
                continue;
            for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
            {
                if (mode == kDetailBillboard && !billboardsSupported)
                    continue;
                DetailPatchRender& patch = GrabCachedPatch(x, z, DetailRenderMode(mode), density);
                // Without collection the patch is built first and rejected afterwards, which fills
                // the cache on the first frame. Only the far side of the range is cut here;
                // patches before x0 or z0 are left to the distance test.
                if (!collectDetailPatches && (x > x1 || z > z1))
                {
                    patch.isVisible = false;
                    continue;
                }
                if (patch.isMeshNull || patch.mesh == nullptr)
                {
                    patch.isVisible = false;
                    continue;
                }
                const AABB& local = patch.mesh->GetLocalAABB();
                // The mesh bounds are relative to the terrain, as r is, so the distance needs no
                // offset; the frustum planes are in world space, so the box is moved by m_Position
                // for them.
                patch.isVisible = CalculateSqrDistance(r, local) <= viewDistanceSqr &&
                    IntersectAABBFrustumFull(AABB(local.GetCenter() + m_Position, local.GetExtent()), planes);
            }
        }

    // Billboards face the camera: its right and up, the up kept upright.
    const Matrix4x4f& worldToCamera = camera->GetWorldToCameraMatrixRef();
    const Matrix4x4f& cameraToWorld = camera->GetCameraToWorldMatrix();
    Vector3f up = worldToCamera.MultiplyVector3(Vector3f(0.0f, 1.0f, 0.0f));
    // Dropping the camera-space depth projects the world's up onto the view plane. A camera
    // looking straight down has nothing left to project.
    up.z = 0.0f;
    up = NormalizeOrZero(cameraToWorld.MultiplyVector3(up));
    const Vector3f back = cameraToWorld.MultiplyVector3(Vector3f(0.0f, 0.0f, -1.0f));
    const Vector3f right = NormalizeOrZero(Cross(back, up));

    ShaderPropertySheet sheet(kMemTempAlloc);
    sheet.ReservePropertyCount(6);
    Matrix4x4f matrix;
    matrix.SetTranslate(m_Position);
    const uint32_t lightmapIndex[2] = { m_LightmapIndices & 0xFFFFu, m_LightmapIndices >> 16 };
    for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
    {
        // Vertex-lit meshes do not bend; for the other modes an amount of 0.5 gives 3.
        const float bend = mode == kDetailMeshLit ? 0.0f : details.GetWavingGrassAmount() * 6.0f;
        m_LastWaveAndDistance[mode] = Vector4f(m_WaveTime, details.GetWavingGrassSpeed() * 0.4f, bend, viewDistanceSqr);
        sheet.Clear(true);
        sheet.SetFloat(names.maxDistanceSqr, viewDistanceSqr);
        sheet.SetVector(names.cameraPosition, Vector4f(r, 1.0f / viewDistanceSqr));
        sheet.SetVector(names.waveAndDistance, m_LastWaveAndDistance[mode]);
        const ColorRGBAf& tint = details.GetWavingGrassTint();
        sheet.SetVector(names.wavingTint, Vector4f(tint.r, tint.g, tint.b, tint.a), ShaderPropertySheet::kSetFlagSRGB);
        sheet.SetVector(names.cameraRight, Vector4f(right, 0.0f));
        sheet.SetVector(names.cameraUp, Vector4f(up, 0.0f));
        sheet.ComputeHash();
        // Tested after the wave vector is stored, so GetLastWaveAndDistance is filled for a mode
        // without a material too.
        if (m_Materials[mode] == nullptr)
            continue;
        for (PatchCache::value_type& entry : m_Patches[mode])
        {
            DetailPatchRender& patch = entry.second;
            if (!patch.isVisible || patch.mesh == nullptr)
                continue;
            MeshIntermediateRenderer* draw = AddMeshIntermediateRenderer(matrix, patch.mesh, PPtr<Material>(m_Materials[mode]), layer,
                                                                         kShadowCastingOff, true, 0, camera);
            if (draw == nullptr)
                continue;
            draw->CopyCustomPropertiesFrom(sheet);
            for (int type = 0; type < 2; ++type)
            {
                // The default indices 0xFFFFFFFF split into 0xFFFF twice, and both types become
                // -1.
                draw->SetLightmapIndexIntNoDirty(lightmapIndex[type] == 0xFFFFu ? -1 : int(lightmapIndex[type]), LightmapType(type));
                draw->SetLightmapSTNoDirty(m_LightmapST[type], LightmapType(type));
            }
        }
    }

    if (collectDetailPatches)
        for (PatchCache& cache : m_Patches)
            for (PatchCache::iterator it = cache.begin(); it != cache.end();)
            {
                // A patch fetched in this call carries the current counter and stays. Erasing an
                // older one runs its destructor, which destroys the mesh.
                if (it->second.lastUsed < m_FrameCounter)
                    it = cache.erase(it);
                else
                    ++it;
            }
}
