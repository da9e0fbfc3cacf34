// Rendering a prepared shadow map: the temporary depth texture, the light's
// shadow events, the caster walk in sorted order split over render jobs, and
// for directional lights the screen-space mask; also the shadow keywords
// and cascade parameters receivers read.
#include <algorithm>
#include <cmath>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/Camera/ShadowMapJobHeader.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GPUSection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    const ProfilerInformation kRenderShadowMapMarker("Shadows.RenderShadowMap");
    const ProfilerInformation kRenderJobMarker("Shadows.RenderJob");
    const ProfilerInformation kRenderJobDirMarker("Shadows.RenderJobDir");
    const ProfilerInformation kRenderJobSpotMarker("Shadows.RenderJobSpot");
    const ProfilerInformation kRenderJobPointMarker("Shadows.RenderJobPoint");
    const ProfilerInformation kSortMarker("Shadows.Sort");
    const ProfilerInformation kCollectShadowsMarker("Shadows.CollectShadows");

    // Light events of a shadowed light.
    enum { kLightEventBeforeShadowMap = 0, kLightEventAfterShadowMap = 1, kLightEventBeforeScreenspaceMask = 2, kLightEventAfterScreenspaceMask = 3 };
    // Texture filter modes.
    enum { kShadowFilterPoint = 0, kShadowFilterBilinear = 1 };
    // Renderer type codes whose geometry has no normals (no normal-offset bias).
    enum { kFirstNormalLessRendererType = 4, kLastNormalLessRendererType = 7 };
    // Built-in keyword numbers of the shadow keywords.
    enum
    {
        // SetNoShadowsKeywords loops from the first of these numbers to the last, so the six must
        // stay consecutive, with the depth keyword lowest and the single-cascade keyword highest.
        kKeywordShadowsDepth = 5, kKeywordShadowsScreen = 6, kKeywordShadowsCube = 7, kKeywordShadowsSoft = 8,
        kKeywordShadowsSplitSpheres = 9, kKeywordShadowsSingleCascade = 10
    };

    // By instance ID: the material may be destroyed from elsewhere (a scene
    // unload of engine objects, test fixtures); it is then made again.
    int s_ScreenSpaceShadowMaterialID = 0;
    // Set when the missing-material error is logged, so that a camera rendering frame after frame
    // reports it once. CleanupScreenSpaceShadowMaterial clears it.
    bool s_ScreenSpaceMaterialMissingLogged = false;

    void ReleaseScreenSpaceShadowMaterial(void*)
    {
        CleanupScreenSpaceShadowMaterial();
    }
    // There is no initialise callback because GetScreenSpaceShadowMaterial makes the material on
    // first use; only the cleanup needs registering.
    RegisterRuntimeInitializeAndCleanup s_ScreenSpaceShadowCleanup(nullptr, ReleaseScreenSpaceShadowMaterial, 0);

    // What one render job draws with: the device, the map, its own copy of
    // the caller's pass context and its slice of the header's casters (a
    // range: the jobs run on this thread while the header lives, so the
    // slice needs no copy), the cube faces of a point light, and the flags.
    // The sort arrays serve every cascade and face of the job.
    struct ShadowMapJobHeaderScratch
    {
        const ShadowMapJobHeader* header;
        GfxDevice* device;
        // These pointers are borrowed. The map belongs to RenderShadowMaps until it is returned,
        // and the job deletes nothing.
        RenderTexture* shadowMap;
        ShaderPassContext* passContext;
        // The caster range is half-open, [casterBegin, casterEnd), while the face range includes
        // lastFace. Only one of the two is a real split: a point light's job walks all casters for
        // some faces, and any other job walks some casters.
        int casterBegin, casterEnd;
        int firstFace, lastFace;
        bool dynamicBatching;
        bool softNormalBias;
        // Both arrays are shared by all jobs of a map, which works because the jobs run one after
        // another. Jobs running at the same time would each need their own pair.
        dynamic_array<CompactCasterSortData>* sorted;
        dynamic_array<CompactCasterSortData>* sortScratch;
    };

    // The jobs' own pass contexts, kept from one map to the next (main
    // thread): copying the caller's context into one that has served a
    // render reuses its room instead of allocating a property sheet per job.
    dynamic_array<ShaderPassContext*>& ShadowJobPassContexts()
    {
        // Holds pointers rather than the contexts themselves, so growing the list does not move a
        // context that a job already refers to.
        static dynamic_array<ShaderPassContext*> s_Contexts(kMemShader);
        return s_Contexts;
    }

    void ReleaseShadowJobPassContexts(void*)
    {
        for (ShaderPassContext* context : ShadowJobPassContexts())
            KORVI_DELETE(context, kMemShader);
        // Emptying the list as well as deleting the contexts lets a later ShadowJobPassContext
        // call start again from nothing instead of returning a deleted one.
        ShadowJobPassContexts().clear();
    }
    RegisterRuntimeInitializeAndCleanup s_ShadowJobPassContextCleanup(nullptr, ReleaseShadowJobPassContexts, 0);

    // Returns the context kept for this job number, first growing the list up to it. If one map
    // used three jobs and the next uses two, the second map reuses contexts 0 and 1 and allocates
    // nothing. The contents are left over from the last use, so the caller must copy its own
    // context in before drawing.
    ShaderPassContext& ShadowJobPassContext(int job)
    {
        dynamic_array<ShaderPassContext*>& contexts = ShadowJobPassContexts();
        while (contexts.size() <= size_t(job))
            contexts.push_back(KORVI_NEW(ShaderPassContext, kMemShader)());
        return *contexts[size_t(job)];
    }

    // Depth of p in the clip space of m (only the z and w rows).
    float ClipDepth(const Matrix4x4f& m, const Vector3f& p)
    {
        const float w = m.Get(3, 0) * p.x + m.Get(3, 1) * p.y + m.Get(3, 2) * p.z + m.Get(3, 3);
        const float z = m.Get(2, 0) * p.x + m.Get(2, 1) * p.y + m.Get(2, 2) * p.z + m.Get(2, 3);
        // An orthographic projection has w = 1, so the division changes nothing there. For a
        // perspective one, a point in the plane of the light has w near 0, and z is returned
        // undivided to avoid an infinite or undefined depth. The result is only a sort depth,
        // clamped to [0, 1] when the key is made.
        return std::fabs(w) > 1e-20f ? z / w : z;
    }

    // Reduces a fade to the part that selects a keyword: 0.3 gives 1, -0.3 gives -1, and 0 gives
    // 0. Casters that differ only in the amount of fade can therefore share a shader state.
    int FadeSign(float fade)
    {
        return fade > 0.0f ? 1 : (fade < 0.0f ? -1 : 0);
    }

    // Draws the job's casters that cast into the cascade (bit 0 for spot lights and faces).
    void DrawShadowCasters(ShadowMapJobHeaderScratch& job, uint32_t cascadeBit, const Matrix4x4f& viewProjection, const Vector4f& bias,
                           GfxDevice& device, const bool* faceVisible)
    {
        // Works in two steps: it collects and sorts one entry for each part of the casters that
        // reach this cascade or face, then walks the entries in key order and applies a shader
        // pass only where the state changes. The caller must already have set the target, the view
        // and projection matrices and, for a cascade, the viewport.
        const ShadowMapJobHeader& header = *job.header;
        const RenderNodeQueue& queue = header.renderNodeQueue;
        // The world and view matrices are put back at the end. The projection is not, so the
        // callers set it again for each cascade or face.
        const Matrix4x4f savedWorld = device.GetWorldMatrix();
        const Matrix4x4f savedView = device.GetViewMatrix();

        // The parts' keys were made when the casters were extracted; only the depth is this cascade's.
        dynamic_array<CompactCasterSortData>& sorted = *job.sorted;
        // Empties the array but keeps the room RenderShadowMaps reserved, so the next cascade or
        // face can fill it without allocating.
        sorted.resize_uninitialized(0);
        for (int i = job.casterBegin; i < job.casterEnd; ++i)
        {
            const ShadowCasterData& caster = header.casters[size_t(i)];
            // The index into faceVisible is the caster's index in the header, not its position in
            // the job's slice. Cascade 2 tests bit 4, so a caster whose mask is 6 is drawn in
            // cascades 1 and 2 and skipped in 0 and 3.
            if ((caster.visibleCascades & cascadeBit) == 0 || (faceVisible != nullptr && !faceVisible[i]))
                continue;
            // One depth, taken at the centre of the caster's bounds, serves all its parts. It
            // fills bits 0 to 14, which the part's bits leave clear, so or-ing the halves loses
            // nothing. Being lowest in the key, depth orders only entries that agree in material,
            // batching, mesh and sub-mesh.
            const uint64_t depthBits = MakeShadowCasterDepthKeyBits(ClipDepth(viewProjection, caster.worldAABB.GetCenter()));
            for (int p = caster.partsBegin; p < caster.partsEnd; ++p)
                sorted.push_back(CompactCasterSortData{header.parts[size_t(p)].sortKeyBits | depthBits, i, p});
        }
        {
            // The radix sort beats the comparison sort on these keys (bench/ShadowsBench.cpp).
            PROFILER_AUTO(kSortMarker, nullptr);
            // The radix sort moves the entries through this second array, so it must hold as many
            // as the first.
            job.sortScratch->resize_uninitialized(sorted.size());
            RadixSortShadowCasters(sorted.data(), int(sorted.size()), job.sortScratch->data());
        }

        // Pushes caster depths by a global bias while this walk draws. It is set back to zero
        // below, so drawing after the shadow map is not offset.
        device.SetGlobalDepthBias(1.0f, 1.0f);
        RenderLoopStats stats;
        BatchRenderer batch(stats, queue, job.dynamicBatching, false);
        LODFadeCache lodFade(batch);
        ShaderPassContext& context = *job.passContext;
        // The z component is the offset along the normal, which geometry without normals cannot
        // use. For spot and point lights z is already 0, so both vectors are the same and
        // switching between them has no effect.
        const Vector4f biasWithoutNormals(bias.x, bias.y, 0.0f, bias.w);
        // Starts true because the full bias is written to the device values just before the loop.
        // The two must agree, or the first casters with normals would draw with the wrong bias.
        bool normalBiasOn = true;
        // Two-sidedness is the top bit of the key, so in ascending order all two-sided entries
        // come last and the forced cull mode switches at most once in a walk.
        bool cullingForcedOff = false;
        bool haveState = false;
        uint64_t stateKey = 0;
        int stateFadeSign = 0;
        uint32_t stateProperties[2] = {0, 0};
        // The last fade handed to the cache: the same value again changes nothing there.
        float lastFade = std::numeric_limits<float>::quiet_NaN();
        device.GetBuiltinParamValues().vectors[kShadowVecLightShadowBias] = bias;
        for (const CompactCasterSortData& entry : sorted)
        {
            const ShadowCasterData& caster = header.casters[size_t(entry.casterIndex)];
            const RenderNode& node = queue.GetNode(uint32_t(caster.nodeIndex));
            const int type = node.GetRendererType();
            const bool hasNormals = type < kFirstNormalLessRendererType || type > kLastNormalLessRendererType;
            // The bias belongs to the instances already queued, so they are drawn before it
            // changes. Renderer type is not part of the sort key, so this can switch back and
            // forth within one material.
            if (hasNormals != normalBiasOn)
            {
                batch.FlushIfQueued();
                batch.GetPerInstanceProperties().SetVectorParam(kShadowVecLightShadowBias, hasNormals ? bias : biasWithoutNormals);
                normalBiasOn = hasNormals;
            }
            const int fadeSign = FadeSign(caster.lodFade);
            // Dropping the low 40 bits leaves the two-sided bit and the 23 material bits. Two
            // one-sided parts with material bits 7 but different meshes both give 7 and share a
            // state; a two-sided part with the same material bits gives 8388608 + 7 = 8388615 and
            // starts a new one.
            const uint64_t upper = entry.key >> 40;
            // Fade sign and custom properties are compared separately because the key does not
            // hold them. Neighbours in the sorted order may differ in them, and each difference
            // costs a flush and a new pass.
            const bool changed = !haveState || upper != stateKey || fadeSign != stateFadeSign ||
                                 node.customPropertiesIdentity[0] != stateProperties[0] || node.customPropertiesIdentity[1] != stateProperties[1];
            const ShadowCasterPartData& part = header.parts[size_t(entry.partIndex)];
            if (changed)
            {
                // Draws what was queued under the old state. This must come before the keyword,
                // cull mode and pass below change, or those instances would be drawn with the new
                // caster's state.
                batch.Flush();
                haveState = true;
                stateKey = upper;
                stateFadeSign = fadeSign;
                stateProperties[0] = node.customPropertiesIdentity[0];
                stateProperties[1] = node.customPropertiesIdentity[1];
                // Must precede ApplyShaderPass, which receives this context and so needs the fade
                // keyword of the caster about to be drawn.
                SetupLODFadeKeyword(context, fadeSign);
                // Two-sided casters draw both faces whatever their shader says.
                const bool twoSided = (entry.key >> 63) != 0;
                if (twoSided != cullingForcedOff)
                {
                    device.SetForceCullMode(twoSided ? kCullOff : kCullUnknown);
                    cullingForcedOff = twoSided;
                }
                int passIndex = 0;
                Prismel::Pass* pass = part.shader->GetShadowCasterPassToUse(part.subShaderIndex, passIndex);
                batch.ApplyShaderPass(context, part.material, part.shader, pass, passIndex, node.rendererSpecificFlags, false, nullptr);
            }
            // The NaN start value equals nothing, so the first caster's fade is handed over
            // whatever it is. A change of sign has already gone through the keyword above; this
            // passes on the amount alone.
            if (!(caster.lodFade == lastFade))
            {
                lodFade.ApplyValueOnly(caster.lodFade);
                lastFade = caster.lodFade;
            }
            batch.Add(BatchInstanceData{uint32_t(caster.nodeIndex), part.subMeshIndex});
        }
        // The last group is still queued when the loop ends. It has to be drawn before the
        // matrices, depth bias and cull mode are put back.
        batch.Flush();
        device.SetWorldMatrix(savedWorld);
        device.SetViewMatrix(savedView);
        device.SetGlobalDepthBias(0.0f, 0.0f);
        device.SetForceCullMode(kCullUnknown);
    }

    // Cascades share one texture, each in its own tile of a grid. A job draws its slice of the
    // casters into all valid cascades, so several jobs write to the same tiles and none may clear
    // the map; RenderShadowMaps has done that once beforehand.
    void RenderDirectional(ShadowMapJobHeaderScratch& job, GfxDevice& device)
    {
        PROFILER_AUTO(kRenderJobDirMarker, nullptr);
        const ShadowMapJobHeader& header = *job.header;
        RenderTexture::SetActive(job.shadowMap);
        const int count = header.splits.count;
        for (int row = 0; row < header.gridRows; ++row)
            for (int column = 0; column < header.gridColumns; ++column)
            {
                // Tiles are numbered row by row. In a 2 by 2 grid of 512-texel tiles, row 1,
                // column 0 is cascade 2 and its tile starts at (0, 512).
                const int c = row * header.gridColumns + column;
                // The grid may have more cells than there are cascades. A skipped tile keeps its
                // cleared depth of 1.
                if (c >= count || !header.cascades[c].valid)
                    continue;
                const ShadowCascadeData& cascade = header.cascades[c];
                device.SetViewMatrix(cascade.view);
                device.SetProjectionMatrix(cascade.projection);
                // Read after SetProjectionMatrix, so the device matrix is the one for this
                // cascade. With a bias of 0.05 and a [2][2] entry of -0.02, the x component is
                // -(0.05 x -0.02) = 0.001. Texel size differs between cascades as well, which is
                // why the bias is worked out inside the loop.
                const Vector4f bias = CalculateDirectionalShadowBias(header.light.bias, device.GetDeviceProjectionMatrix().Get(2, 2),
                                                                     header.light.normalBias, cascade.texelSize.x, cascade.texelSize.y,
                                                                     job.softNormalBias);
                const RectInt tile(column * header.tileWidth, row * header.tileHeight, header.tileWidth, header.tileHeight);
                device.SetViewport(tile);
                // One texel kept clear around a single cascade, so clamped lookups outside it find no caster.
                if (count == 1)
                    device.SetScissorRect(RectInt(tile.x + 1, tile.y + 1, tile.width - 2, tile.height - 2));
                DrawShadowCasters(job, 1u << c, cascade.viewProjection, bias, device, nullptr);
                if (count == 1)
                    device.DisableScissor();
            }
    }

    void RenderSpot(ShadowMapJobHeaderScratch& job, GfxDevice& device)
    {
        PROFILER_AUTO(kRenderJobSpotMarker, nullptr);
        const ShadowMapJobHeader& header = *job.header;
        RenderTexture::SetActive(job.shadowMap);
        device.SetViewMatrix(header.spotView);
        device.SetProjectionMatrix(header.spotProjection);
        // Projection times view, in that order. The product is used only to find the casters' sort
        // depths; the device was given the two matrices separately.
        Matrix4x4f viewProjection = header.spotProjection;
        viewProjection *= header.spotView;
        DrawShadowCasters(job, 1u, viewProjection, CalculateLocalShadowBias(header.light.bias, GetGraphicsCaps().usesOpenGLTextureCoords),
                          device, nullptr);
    }

    // The work is split by cube face, not by caster: the job tests all the map's casters against
    // each of its faces. Each face belongs to one job, so the job can clear it without erasing
    // another's drawing.
    void RenderPoint(ShadowMapJobHeaderScratch& job, GfxDevice& device)
    {
        PROFILER_AUTO(kRenderJobPointMarker, nullptr);
        const ShadowMapJobHeader& header = *job.header;
        const Vector4f bias = CalculateLocalShadowBias(header.light.bias, GetGraphicsCaps().usesOpenGLTextureCoords);
        dynamic_array<bool> visible(kMemTempAlloc);
        // Sized by the header's whole caster list because DrawShadowCasters looks casters up by
        // their index there. The array is refilled for each face.
        visible.resize_initialized(header.casters.size(), false);
        for (int face = job.firstFace; face <= job.lastFace; ++face)
        {
            RenderTexture::SetActive(job.shadowMap, 0, face);
            // Colour is cleared along with depth because a point light's map stores its distance
            // in colour. White is the largest value it can hold, so texels no caster covers read
            // as farthest away.
            device.Clear(kGfxClearColor | kGfxClearDepth, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
            device.SetViewMatrix(header.faceViews[face]);
            device.SetProjectionMatrix(header.faceProjections[face]);
            Matrix4x4f viewProjection = header.faceProjections[face];
            viewProjection *= header.faceViews[face];
            Plane planes[6];
            ExtractProjectionPlanes(viewProjection, planes);
            for (int i = job.casterBegin; i < job.casterEnd; ++i)
                visible[size_t(i)] = IntersectAABBFrustumFull(header.casters[size_t(i)].worldAABB, planes);
            DrawShadowCasters(job, 1u, viewProjection, bias, device, visible.data());
        }
    }

    void RunShadowRenderJob(ShadowMapJobHeaderScratch& job)
    {
        PROFILER_AUTO(kRenderJobMarker, nullptr);
        GfxDevice& device = *job.device;
        // Casters must fill their triangles even when the view is drawn in wireframe, so the mode
        // is turned off here and the previous one put back at the end.
        const bool wireframe = device.GetWireframe();
        device.SetWireframe(false);
        const bool point = job.header->light.type == kLightPoint;
        if (point)
            device.SetUserBackfaceMode(true);
        switch (job.header->light.type)
        {
            case kLightDirectional:
                RenderDirectional(job, device);
                break;
            case kLightSpot:
                RenderSpot(job, device);
                break;
            case kLightPoint:
                RenderPoint(job, device);
                break;
            // Any other light type draws nothing, and its map stays as it was cleared.
            default:
                break;
        }
        if (point)
            device.SetUserBackfaceMode(false);
        device.SetWireframe(wireframe);
    }

    // Sets the light values the caster shaders read, before any job runs. The w of the light
    // position tells the kinds apart: 1 for a position (point, spot and other types), 0 for a
    // direction.
    void SetShadowLightParams(const ShadowMapJobHeader& header, GfxDevice& device)
    {
        BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
        const ShadowLightSnapshot& light = header.light;
        const Vector3f& p = light.position;
        switch (light.type)
        {
            case kLightPoint:
                // Stores the reciprocal of the range: a range of 10 gives 0.1. A range of 0 or
                // less stores 0 instead of dividing by it.
                values.vectors[kShadowVecLightPositionRange] = Vector4f(p.x, p.y, p.z, light.range > 0.0f ? 1.0f / light.range : 0.0f);
                values.vectors[kShadowVecWorldSpaceLightPos0] = Vector4f(p.x, p.y, p.z, 1.0f);
                values.vectors[kShadowVecLightShadowBias] = CalculateLocalShadowBias(light.bias, GetGraphicsCaps().usesOpenGLTextureCoords);
                break;
            // No bias is set here because a directional light's bias depends on the cascade;
            // DrawShadowCasters writes it for each one.
            case kLightDirectional:
                values.vectors[kShadowVecWorldSpaceLightPos0] = Vector4f(light.forward.x, light.forward.y, light.forward.z, 0.0f);
                break;
            default:
                values.vectors[kShadowVecWorldSpaceLightPos0] = Vector4f(p.x, p.y, p.z, 1.0f);
                break;
        }
    }
}

RenderTexture* RenderShadowMaps(const ShadowMapJobHeader* header, ShaderPassContext& passContext)
{
    if (header == nullptr || header->casters.empty())
        return nullptr;
    PROFILER_AUTO(kRenderShadowMapMarker, nullptr);
    AutoGPUSection section(kGPUSectionShadows);
    RenderBufferManager* buffers = GetRenderBufferManagerPtr();
    if (buffers == nullptr)
        return nullptr;
    RenderTexture* shadowMap = buffers->GetTempBuffer(header->width, header->height, RenderTexture::kDepth16, header->format,
                                                      header->cube ? uint32_t(RenderBufferManager::kRBCubemap) : 0u, kRTReadWriteLinear, 0, 1);
    if (shadowMap == nullptr)
        return nullptr;
    shadowMap->SetName("Shadowmap");
    // Native shadow maps compare in the sampler: bilinear filtering gives
    // hardware PCF where soft or cascaded shadows want it.
    const bool bilinear = header->format == RenderTexture::kFormatShadowMap && (header->tierCascades || header->light.shadowType == 2);
    shadowMap->SetFilterMode(bilinear ? kShadowFilterBilinear : kShadowFilterPoint);
    // The caller gets null and so cannot release the buffer; it has to go back to the manager
    // here.
    if (!shadowMap->IsCreated() && !shadowMap->Create())
    {
        buffers->ReleaseTempBuffer(shadowMap);
        return nullptr;
    }

    RenderNodeQueue& queue = const_cast<RenderNodeQueue&>(header->renderNodeQueue);
    if (header->sharedLight != nullptr)
    {
        // Both events are prepared up front. They are invoked later: the first between clearing
        // the map and drawing casters, the second after the last job.
        header->sharedLight->PrepareCommandBuffer(kLightEventBeforeShadowMap, passContext, queue);
        header->sharedLight->PrepareCommandBuffer(kLightEventAfterShadowMap, passContext, queue);
    }
    // Waits for the work that prepares the header before its matrices, casters and parts are used
    // for drawing. The map's size and format and whether there are casters at all were read above
    // this wait, so they must be settled when the header is handed in.
    SyncFence(const_cast<JobFence&>(header->prepareFence));

    GfxDevice& device = GetGfxDevice();
    SetShadowLightParams(*header, device);
    const bool point = header->light.type == kLightPoint;
    // Directional and spot jobs draw different casters into the same map, so it is cleared once,
    // before the first job. A clear inside a job would erase the slices drawn before it. Point
    // lights clear face by face in RenderPoint.
    if (!point)
    {
        RenderTexture::SetActive(shadowMap);
        device.Clear(kGfxClearAll, ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
    }
    if (header->sharedLight != nullptr)
        header->sharedLight->InvokeCommandBuffer(kLightEventBeforeShadowMap, passContext, queue);

    const int threads = passContext.jobifiedRendering ? std::max(GetJobQueueThreadCount(), 1) : 1;
    const int casterCount = int(header->casters.size());
    const int jobCount = CalculateShadowRenderJobCount(point, threads, casterCount);
    const BuildSettings* build = GetBuildSettingsPtr();
    // Missing build settings count as dynamic batching off, and so does rendering through jobs.
    const bool dynamicBatching = build != nullptr && build->enableDynamicBatching && !passContext.jobifiedRendering;
    const bool softNormalBias = header->light.shadowType == 2 && GetGraphicsCaps().shaderLevel >= 30 && header->tierCascades &&
                                GetSoftShadowsEnabled(header->hasShadows, header->hasSoftShadows, header->qualityShadows, header->shadowDistance);
    // Room for every part of the map: no cascade or face grows the sort arrays.
    dynamic_array<CompactCasterSortData> sorted(kMemTempAlloc), sortScratch(kMemTempAlloc);
    sorted.reserve(header->parts.size());
    sortScratch.reserve(header->parts.size());
    for (int j = 0; j < jobCount; ++j)
    {
        // Each job draws with its own copy of the pass context.
        ShadowMapJobHeaderScratch job;
        job.header = header;
        job.device = &device;
        job.shadowMap = shadowMap;
        job.passContext = &ShadowJobPassContext(j);
        // The caster walk changes the fade keyword in this copy. The next job starts again from
        // the caller's state, and the event after the map does not see the last caster's fade.
        job.passContext->CopyFrom(passContext);
        job.sorted = &sorted;
        job.sortScratch = &sortScratch;
        // Starts with all casters and all six faces; the branch below then narrows only the range
        // this type of light is split by.
        job.casterBegin = 0;
        job.casterEnd = casterCount;
        job.firstFace = 0;
        job.lastFace = kCubeFaceCount - 1;
        job.dynamicBatching = dynamicBatching;
        job.softNormalBias = softNormalBias;
        if (point)
            GetShadowJobFaceRange(j, jobCount, job.firstFace, job.lastFace);
        else
            GetShadowJobCasterRange(j, jobCount, casterCount, job.casterBegin, job.casterEnd);
        RunShadowRenderJob(job);
    }
    if (header->sharedLight != nullptr)
        header->sharedLight->InvokeCommandBuffer(kLightEventAfterShadowMap, passContext, queue);
    return shadowMap;
}

// Sets or clears each keyword explicitly, so nothing is left over from the previous light. Of
// screen, depth and cube exactly one ends up on. The single-cascade keyword is left alone, as it
// belongs to SetCascadedShadowShaderParams.
void SetShadowsKeywords(ShaderPassContext& passContext, int lightType, int shadowType, int shadowProjection, bool screenSpace, bool softAllowed)
{
    ShaderKeywordSet& keywords = passContext.keywords;
    auto set = [&](int keyword, bool on) {
        if (on)
            keywords.Enable(keyword);
        else
            keywords.Disable(keyword);
    };
    set(kKeywordShadowsSoft, shadowType == 2 && softAllowed);
    set(kKeywordShadowsSplitSpheres, lightType == kLightDirectional && shadowType != 0 && shadowProjection == 1);
    set(kKeywordShadowsScreen, screenSpace);
    set(kKeywordShadowsDepth, !screenSpace && lightType != kLightPoint);
    set(kKeywordShadowsCube, !screenSpace && lightType == kLightPoint);
}

void SetNoShadowsKeywords(ShaderPassContext& passContext)
{
    for (int k = kKeywordShadowsDepth; k <= kKeywordShadowsSingleCascade; ++k)
        passContext.keywords.Disable(k);
}

// Reads four matrices, five split distances and four spheres whatever cascadeCount is, so the
// arrays must be full length with usable values past the last cascade.
void SetCascadedShadowShaderParams(const Matrix4x4f* worldToShadow, int cascadeCount, const float* splitDistances, const Vector4f* splitSpheres,
                                   ShaderPassContext& passContext)
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    for (int c = 1; c < kMaxShadowCascades; ++c)
        values.matrices[kShadowMatWorldToShadow0 + c] = worldToShadow[c];
    // Near and far are the same list shifted by one, so each cascade begins where the one before
    // ends. Distances of 0.3, 10, 30, 60 and 150 give near (0.3, 10, 30, 60) and far (10, 30, 60,
    // 150).
    values.vectors[kShadowVecLightSplitsNear] = Vector4f(splitDistances[0], splitDistances[1], splitDistances[2], splitDistances[3]);
    values.vectors[kShadowVecLightSplitsFar] = Vector4f(splitDistances[1], splitDistances[2], splitDistances[3], splitDistances[4]);
    for (int c = 0; c < kMaxShadowCascades; ++c)
        values.vectors[kShadowVecSplitSpheres0 + c] = splitSpheres[c];
    // The w components are copied as they are. Nothing is squared here, so the caller must supply
    // w in the form the receivers compare with.
    values.vectors[kShadowVecSplitSqRadii] = Vector4f(splitSpheres[0].w, splitSpheres[1].w, splitSpheres[2].w, splitSpheres[3].w);
    values.vectors[kShadowVecCascadeScales] = CalculateShadowCascadeScales(worldToShadow);
    if (cascadeCount < 2)
        passContext.keywords.Enable(kKeywordShadowsSingleCascade);
    else
        passContext.keywords.Disable(kKeywordShadowsSingleCascade);
}

Material* GetScreenSpaceShadowMaterial()
{
    if (Material* existing = dynamic_pptr_cast<Material*>(InstanceIDToObject(s_ScreenSpaceShadowMaterialID)))
        return existing;
    const GraphicsSettings* graphics = GetGraphicsSettingsPtr();
    if (graphics == nullptr)
        return nullptr;
    const BuiltinShaderSettings& settings = graphics->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows);
    Shader* shader = settings.m_Mode != kBuiltinShaderModeDisabled ? static_cast<Shader*>(settings.m_Shader) : nullptr;
    // Nothing is remembered on this path, so a later call looks at the settings again and can
    // succeed once a shader is available.
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);
    s_ScreenSpaceShadowMaterialID = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

void CleanupScreenSpaceShadowMaterial()
{
    if (Material* material = dynamic_pptr_cast<Material*>(InstanceIDToObject(s_ScreenSpaceShadowMaterialID)))
        DestroySingleObject(material);
    s_ScreenSpaceShadowMaterialID = 0;
    s_ScreenSpaceMaterialMissingLogged = false;
}

// Draws one full-screen quad that samples the shadow map into a mask. Unless the camera is stereo,
// shadowMap is released on every way out, including those that return null, so the caller must not
// use it afterwards. The mask is left for the caller to release.
RenderTexture* ComputeScreenSpaceShadowMap(const Camera& camera, const SharedLightData* light, RenderTexture* shadowMap, int shadowType,
                                           int shadowProjection, ShaderPassContext& passContext, RenderNodeQueue& queue)
{
    RenderBufferManager* buffers = GetRenderBufferManagerPtr();
    const bool stereo = camera.GetStereoEnabled();
    Material* material = GetScreenSpaceShadowMaterial();
    if (material == nullptr || buffers == nullptr)
    {
        // Only a missing material is reported; a missing buffer manager returns null silently.
        if (material == nullptr && !s_ScreenSpaceMaterialMissingLogged)
        {
            s_ScreenSpaceMaterialMissingLogged = true;
            ErrorString("Screenspace cascaded shadow map support is disabled in graphics settings");
        }
        if (!stereo && buffers != nullptr)
            buffers->ReleaseTempBuffer(shadowMap);
        return nullptr;
    }
    PROFILER_AUTO(kCollectShadowsMarker, nullptr);
    AutoGPUSection section(kGPUSectionShadows);
    // This pass samples the depth map itself, so it runs with the depth keyword on and the screen
    // one off. Soft filtering is switched off as a keyword too, because here it is chosen through
    // the sub-shader.
    SetShadowsKeywords(passContext, kLightDirectional, shadowType, shadowProjection, false, false);

    RenderTexture* mask = buffers->GetTempBuffer(0, 0, RenderTexture::kDepthNone, 0, 0, kRTReadWriteLinear, 0, 1);
    if (mask == nullptr)
    {
        if (!stereo)
            buffers->ReleaseTempBuffer(shadowMap);
        return nullptr;
    }
    mask->SetName("Screenspace ShadowMap");
    GfxDevice& device = GetGfxDevice();
    // The mask becomes the active target and the previous one is not restored, so the caller must
    // set its own target before drawing further.
    RenderTexture::SetActive(mask);
    device.Clear(kGfxClearColor, ColorRGBAf(1, 0, 1, 0), 1.0f, 0);
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
    material->SetTexture(Prismel::FastPropertyName("_ShadowMapTexture"), shadowMap);
    if (light != nullptr)
    {
        light->PrepareCommandBuffer(kLightEventBeforeScreenspaceMask, passContext, queue);
        light->InvokeCommandBuffer(kLightEventBeforeScreenspaceMask, passContext, queue);
    }

    int subShader = 0;
    const BuildSettings* build = GetBuildSettingsPtr();
    const QualitySettings* quality = GetQualitySettingsPtr();
    // Missing build or quality settings fall back to hard shadows, as does a shader level below
    // 30.
    const bool soft = shadowType == 2 && build != nullptr && quality != nullptr &&
                      GetSoftShadowsEnabled(build->hasShadows, build->hasSoftShadows, quality->GetCurrent().shadows,
                                            quality->GetCurrent().shadowDistance) &&
                      GetGraphicsCaps().shaderLevel >= 30;
    if (soft)
    {
        const int found = material->GetShader()->GetSubShaderWithTagValue(shadertag::GetShaderTagID("ShadowmapFilter"),
                                                                          shadertag::GetShaderTagID("PCF_5x5"));
        // A shader without a sub-shader for this filter gives a negative result, and its first one
        // is used.
        subShader = found >= 0 ? found : 0;
    }
    // Comes after the keywords, the texture and the sub-shader choice because the pass is set up
    // from them. The channels it returns tell the quad below which vertex data to supply.
    const ChannelAssigns* channels = material->SetPassSlow(0, passContext, subShader);

    // The quad's normals carry the far-plane point of each corner in camera space (z towards the viewer).
    const float farDistance = camera.GetProjectionFar();
    Matrix4x4f inverseProjection;
    Matrix4x4f::Invert_Full(camera.GetProjectionMatrix(), inverseProjection);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    device.ImmediateBegin(kPrimitiveQuads, channels);
    for (const auto& uv : corners)
    {
        // Maps 0 to 1 onto -1 to 1, so corner (0, 1) becomes clip point (-1, 1, 1), which the
        // inverse projection takes back to camera space.
        Vector3f p = inverseProjection.MultiplyPoint3(Vector3f(uv[0] * 2.0f - 1.0f, uv[1] * 2.0f - 1.0f, 1.0f));
        // Stretches the point until its depth equals the far distance. With a far distance of 200,
        // the point (50, 30, -100) doubles to (100, 60, -200) and is sent as the normal (100, 60,
        // 200). A point with z = 0 is left unscaled to avoid dividing by zero.
        p *= p.z != 0.0f ? farDistance / std::fabs(p.z) : 1.0f;
        device.ImmediateNormal(p.x, p.y, -p.z);
        device.ImmediateTexCoordAll(uv[0], uv[1], 0.0f);
        // The vertex call comes last for each corner, after the normal and texture coordinates
        // that go with it.
        device.ImmediateVertex(uv[0], uv[1], 0.1f);
    }
    device.ImmediateEnd();

    // The quad samples the shadow map, so the map can go back to the manager only after the quad
    // has been submitted.
    if (!stereo)
        buffers->ReleaseTempBuffer(shadowMap);
    // From here on, receivers read the mask instead of the map, so the keywords change from depth
    // to screen. This happens before the last event, which therefore runs with the receivers'
    // keywords.
    SetShadowsKeywords(passContext, kLightDirectional, shadowType, shadowProjection, true, soft);
    if (light != nullptr)
    {
        light->PrepareCommandBuffer(kLightEventAfterScreenspaceMask, passContext, queue);
        light->InvokeCommandBuffer(kLightEventAfterScreenspaceMask, passContext, queue);
    }
    return mask;
}
