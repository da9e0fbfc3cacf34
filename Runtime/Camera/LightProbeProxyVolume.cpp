/*
 * Turns the baked light probes into small 3D textures of spherical harmonics, one grid per volume,
 * and hands renderers the data to sample them. The manager's Update resets the context, then lets
 * each volume fit its box, choose its grid and, if a refresh is due, blend the probes in jobs and
 * upload the texture. The order matters: the grid is derived from the box, the textures from the
 * grid, and the sample is taken after all three. A sample's place in the context equals its
 * volume's index in the manager, which is what the render-side lookup at the end relies on.
 */
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/BitUtility.h"

namespace
{
    const ProfilerInformation kProxyVolumeUpdateMarker("LightProbeProxyVolumeManager.Update");
    const ProfilerInformation kBlendJobMarker("BlendLightProbesJob");
    // Hidden and never saved: made at run time for this run only.
    const int kVolumeTextureHideFlags = 61;
    // The largest grid, 32 x 32 x 32 or 32768 probes, makes 512 jobs of this size.
    const int kProbesPerJob = 64;
    const float kMinRendererExtentSqr = 1.1920929e-7f;
    const int kMaxRendererTypeWithOwnVolume = 8;
    const float kMinDensity = 0.01f, kMaxDensity = 1.0f;

    // Made by InitializeClass or by the first GetLightProbeProxyVolumeManager call, whichever
    // comes first, and null again after CleanupClass.
    LightProbeProxyVolumeManager* s_Manager = nullptr;

    // The nearer of the powers of two around value, the upper one on a tie.
    uint32_t ClosestPowerOfTwo(uint32_t value)
    {
        // For 5 the neighbours are 4 and 8, and 4 is nearer. For 6 both are 2 away, so the strict
        // comparison below picks 8. The value must be at least 1.
        const uint32_t upper = NextPowerOfTwo(value);
        if (upper == value)
            return value;
        const uint32_t lower = upper >> 1;
        return value - lower < upper - value ? lower : upper;
    }

    // Goes by the renderer's own settings and does not test whether it lies inside a volume's box.
    bool IsRendererInVolume(const Renderer& renderer)
    {
        return renderer.GetEnabled() && renderer.GetFlags().GetLightProbeUsage() == kLightProbeUsageProxyVolume;
    }

    // Every active game object under transform (itself first, depth first):
    // f(renderer) for its enabled renderers that use proxy volumes.
    template<class F>
    void ForEachVolumeRenderer(const Transform& transform, F& f)
    {
        GameObject* go = transform.GetGameObjectPtr();
        // Returning here also skips the children, so an inactive object hides its whole subtree.
        if (go == nullptr || !go->IsActive())
            return;
        for (int i = 0; i < go->GetComponentCount(); ++i)
        {
            Korvi::Component* component = go->GetComponentPtrAtIndex(i);
            if (component != nullptr && component->IsDerivedFrom(Renderer::GetClassIDStatic()))
            {
                Renderer& renderer = static_cast<Renderer&>(*component);
                if (IsRendererInVolume(renderer))
                    f(renderer);
            }
        }
        for (int i = 0; i < transform.GetChildrenCount(); ++i)
            ForEachVolumeRenderer(transform.GetChild(i), f);
    }

    // What a blend job reads and writes: the probe snapshot, the world
    // positions of its cells and where their three texels go.
    struct BlendProbe
    {
        Vector3f position;
        // Indices of whole texels of four floats each, not of single floats.
        uint32_t red, green, blue;
    };
    struct BlendJobData
    {
        // The pointers are borrowed from BlendLightProbes, whose local arrays must outlive the
        // jobs. All jobs share the same probes and texels and differ in their run of cells.
        const LightProbeContext* probes;
        int32_t startTetrahedron;
        const BlendProbe* cells;
        int cellCount;
        float* texels;
        bool argbOrder;
        // Written by the job: the cells its walks evaluated.
        uint64_t cellsEvaluated;
    };

    void BlendLightProbesJob(void* userData, unsigned index)
    {
        PROFILER_AUTO(kBlendJobMarker, nullptr);
        BlendJobData& data = static_cast<BlendJobData*>(userData)[index];
        // The hint is local to the job, so each job begins at the shared start tetrahedron and no
        // job depends on the progress of another.
        int32_t hint = data.startTetrahedron;
        uint64_t evaluated = 0;
        for (int c = 0; c < data.cellCount; ++c)
        {
            const BlendProbe& cell = data.cells[c];
            int cells = 0;
            const LightProbeSamplingCoordinates coordinates = CalculateLightProbeSamplingCoordinates(*data.probes, cell.position, hint, &cells);
            evaluated += uint64_t(cells);
            SphericalHarmonicsL2 sh;
            data.probes->InterpolateLightProbeCoefficients(coordinates, sh);
            const uint32_t texels[3] = { cell.red, cell.green, cell.blue };
            for (int channel = 0; channel < 3; ++channel)
            {
                // Of a channel's nine coefficients, k[0] to k[3] are kept and k[6] is folded into
                // the constant term. The other second-order terms are dropped, which lets a
                // channel fit one texel.
                const float* k = sh.GetPtr(channel);
                float* out = data.texels + size_t(texels[channel]) * 4;
                // The same four values are written either way. Here the constant term goes last,
                // in the other order it goes first.
                if (data.argbOrder)
                {
                    out[0] = k[3], out[1] = k[1], out[2] = k[2], out[3] = k[0] - k[6];
                }
                else
                {
                    out[0] = k[0] - k[6], out[1] = k[3], out[2] = k[1], out[3] = k[2];
                }
            }
        }
        data.cellsEvaluated = evaluated;
    }

    void UpdateProxyVolumesOnLightProbesChange()
    {
        // Probes can change while no manager exists, and then there is nothing to refresh.
        if (s_Manager != nullptr)
            s_Manager->OnLightProbesUpdate();
    }
}

// --- context ---

void LightProbeProxyVolumeContext::Reset()
{
    samples.clear();
    const LightmapSettings* lightmaps = GetLightmapSettingsPtr();
    // Missing lightmap settings count as no baked probes. While this is false the volumes keep
    // their boxes and grids up to date but do not blend, and handle lookups fail.
    enabled = lightmaps != nullptr && lightmaps->AreLightProbesBaked() && LightProbeProxyVolume::HasHardwareSupport();
}

void LightProbeProxyVolumeContext::CopyFrom(const LightProbeProxyVolumeContext& other)
{
    // The target's enabled flag has to be set separately, since GetLightProbeProxyVolumeHandle
    // tests the flag of the context it is given.
    samples.assign(other.samples.begin(), other.samples.end());
}

// --- component ---

LightProbeProxyVolume::LightProbeProxyVolume(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_BoundingBoxMode(kBoundingBoxAutoLocal), m_ResolutionX(2), m_ResolutionY(2), m_ResolutionZ(2),
      m_ResolutionProbesPerUnit(0.25f), m_BoundingBoxSize(Vector3f::infinityVec), m_BoundingBoxOrigin(0, 0, 0),
      m_ResolutionMode(kResolutionAutomatic), m_ProbePositionMode(kProbePositionCellCorner), m_RefreshMode(kRefreshAutomatic),
      m_LocalBounds(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), m_WorldBounds(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), m_Resolution{ 1, 1, 1 },
      m_ManagerIndex(-1), m_CurrentTexture(0), m_UpdateRequested(true)
{
}

LightProbeProxyVolume::~LightProbeProxyVolume() = default;

template<class TransferFunction>
void LightProbeProxyVolume::Transfer(TransferFunction& transfer)
{
    // Only the settings are stored. Bounds, grid, textures and the pending request are run-time
    // state that the next update works out again, so they must not be needed right after loading.
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_BoundingBoxMode, "m_BoundingBoxMode");
    transfer.Transfer(m_ResolutionX, "m_ResolutionX");
    transfer.Transfer(m_ResolutionY, "m_ResolutionY");
    transfer.Transfer(m_ResolutionZ, "m_ResolutionZ");
    transfer.Transfer(m_ResolutionProbesPerUnit, "m_ResolutionProbesPerUnit");
    transfer.Transfer(m_BoundingBoxSize, "m_BoundingBoxSize");
    transfer.Transfer(m_BoundingBoxOrigin, "m_BoundingBoxOrigin");
    transfer.Transfer(m_ResolutionMode, "m_ResolutionMode");
    transfer.Transfer(m_ProbePositionMode, "m_ProbePositionMode");
    transfer.Transfer(m_RefreshMode, "m_RefreshMode");
}

IMPLEMENT_OBJECT_SERIALIZE(LightProbeProxyVolume)

bool LightProbeProxyVolume::HasHardwareSupport()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Either four-float format is enough here. BlendLightProbes asks about the ARGB one again to
    // choose the order of the floats in a texel.
    return caps.supports3DTextures && (caps.SupportsTextureFormat(kTexFormatARGBFloat) || caps.SupportsTextureFormat(kTexFormatRGBAFloat)) &&
           caps.shaderLevel >= 40;
}

void LightProbeProxyVolume::Reset()
{
    Super::Reset();
    m_BoundingBoxMode = kBoundingBoxAutoLocal;
    m_ResolutionX = m_ResolutionY = m_ResolutionZ = 2;
    m_ResolutionProbesPerUnit = 0.25f;
    // An infinite size means that no box has been chosen yet. ValidateBoundingBoxSettings replaces
    // it with a fitted box once the mode is custom.
    m_BoundingBoxSize = Vector3f::infinityVec;
    m_BoundingBoxOrigin = Vector3f(0, 0, 0);
    m_ResolutionMode = kResolutionAutomatic;
    m_ProbePositionMode = kProbePositionCellCorner;
    m_RefreshMode = kRefreshAutomatic;
    // The old textures and grid stay in place until the next update acts on this request.
    m_UpdateRequested = true;
}

void LightProbeProxyVolume::SetCustomResolution(uint32_t x, uint32_t y, uint32_t z)
{
    // Stored as given, so the getter can return values outside the limits. UpdateResolution clamps
    // what it uses: 0 becomes 1 and 100 becomes 32. The values take effect in custom resolution
    // mode only.
    m_ResolutionX = x, m_ResolutionY = y, m_ResolutionZ = z;
    RequestUpdate();
}

void LightProbeProxyVolume::CheckConsistency()
{
    Super::CheckConsistency();
    for (uint32_t* r : { &m_ResolutionX, &m_ResolutionY, &m_ResolutionZ })
        *r = std::min<uint32_t>(std::max<uint32_t>(*r, 1u), kMaxResolution);
    // NaN fails both comparisons and takes the least density.
    m_ResolutionProbesPerUnit = m_ResolutionProbesPerUnit >= kMinDensity ? std::min(m_ResolutionProbesPerUnit, kMaxDensity) : kMinDensity;
    // Replaces a box size that is still unset, which needs the game object and its renderers.
    // Without a game object it does nothing, and UpdateBoundingBox tries again later.
    ValidateBoundingBoxSettings();
}

void LightProbeProxyVolume::MainThreadCleanup()
{
    // The volume owns both textures. Clearing the pointers makes GetSHCoefficientsTexture return
    // null from here on, so a later GetRenderData gives an invalid sample.
    for (PPtr<Texture3D>& texture : m_Textures)
    {
        if (Texture3D* t = texture)
            DestroySingleObject(t);
        texture = PPtr<Texture3D>();
    }
    Super::MainThreadCleanup();
}

void LightProbeProxyVolume::AddToManager()
{
    // Creates the manager if there is none yet, unlike the removal below.
    GetLightProbeProxyVolumeManager().AddProxyVolume(*this);
}

void LightProbeProxyVolume::RemoveFromManager()
{
    // Asks for the pointer so that a volume removed after CleanupClass does not bring a new
    // manager to life.
    if (LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManagerPtr())
        manager->RemoveProxyVolume(*this);
    m_ManagerIndex = -1;
}

void LightProbeProxyVolume::GetResolution(uint32_t& x, uint32_t& y, uint32_t& z) const
{
    x = m_Resolution[0], y = m_Resolution[1], z = m_Resolution[2];
}

AABB LightProbeProxyVolume::CalculateLocalRendererBounds() const
{
    const Transform& transform = GetGameObject().GetComponentTransform();
    const Matrix4x4f worldToLocal = transform.GetWorldToLocalMatrix();
    MinMaxAABB box;
    bool any = false;
    auto add = [&](Renderer& renderer) {
        AABB world;
        renderer.GetWorldAABB(world);
        // Renderers with practically no size are left out, so they cannot stretch the box towards
        // their position.
        if (SqrMagnitude(world.m_Extent) <= kMinRendererExtentSqr)
            return;
        // All eight corners are moved, since a rotation can make any of them the outermost. The
        // result encloses the world box and can be looser than the mesh: a world extent of 1 seen
        // from an object turned 45 degrees about y gives a local x extent of about 1.41.
        Vector3f corners[8];
        MinMaxAABB(world).CalculateVertices(corners);
        for (const Vector3f& corner : corners)
            box.Encapsulate(worldToLocal.MultiplyPoint3(corner));
        any = true;
    };
    ForEachVolumeRenderer(transform, add);
    // Without usable renderers the result is a unit cube at the local origin, so the grid still
    // has a volume to cover.
    return any ? AABB(box) : AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
}

AABB LightProbeProxyVolume::CalculateWorldRendererBounds() const
{
    const Transform& transform = GetGameObject().GetComponentTransform();
    MinMaxAABB box;
    bool any = false;
    auto add = [&](Renderer& renderer) {
        AABB world;
        renderer.GetWorldAABB(world);
        if (SqrMagnitude(world.m_Extent) <= kMinRendererExtentSqr)
            return;
        // The boxes are already in world space and are merged as they are, with no corner
        // transform.
        box.Encapsulate(world);
        any = true;
    };
    ForEachVolumeRenderer(transform, add);
    // The fallback unit cube sits at the object's position here, because the origin of world space
    // would be unrelated to it.
    return any ? AABB(box) : AABB(transform.GetPosition(), Vector3f(0.5f, 0.5f, 0.5f));
}

void LightProbeProxyVolume::ValidateBoundingBoxSettings()
{
    // Acts only on a custom box whose size is still the infinite default. The fitted size replaces
    // that marker, so later calls leave the box alone. The origin is overwritten together with the
    // size, even if it was set before.
    if (m_BoundingBoxMode != kBoundingBoxCustom || m_BoundingBoxSize != Vector3f::infinityVec || GetGameObjectPtr() == nullptr)
        return;
    const AABB fitted = CalculateLocalRendererBounds();
    m_BoundingBoxSize = fitted.m_Extent * 2.0f;
    m_BoundingBoxOrigin = fitted.m_Center;
}

// Maps the space of m_LocalBounds to the world. The result says whether the matrix has to be
// applied at all, and callers use their local values directly when it is false.
bool LightProbeProxyVolume::GetLocalToWorldMatrix(Matrix4x4f& out) const
{
    if (m_BoundingBoxMode == kBoundingBoxAutoWorld)
    {
        out = Matrix4x4f::identity;
        return false;
    }
    out = GetGameObject().GetComponentTransform().GetLocalToWorldMatrix();
    // A custom box is kept centred on zero in m_LocalBounds, so its origin has to come in through
    // the matrix. With origin (0, 2, 0), the box centre lands where the transform puts the local
    // point (0, 2, 0).
    if (m_BoundingBoxMode == kBoundingBoxCustom)
        out.Translate(m_BoundingBoxOrigin);
    return true;
}

Matrix4x4f LightProbeProxyVolume::GetWorldToLocalMatrix() const
{
    const Matrix4x4f worldToLocal = GetGameObject().GetComponentTransform().GetWorldToLocalMatrix();
    // World mode gets the transform's matrix too, although its bounds are in world space.
    // GetRenderData marks such samples with localSpace false.
    if (m_BoundingBoxMode != kBoundingBoxCustom)
        return worldToLocal;
    Matrix4x4f result;
    // Undoes the translation of GetLocalToWorldMatrix. It stands on the left, so a world point is
    // first brought into the object's space and then shifted by minus the origin.
    result.SetTranslate(-m_BoundingBoxOrigin);
    result *= worldToLocal;
    return result;
}

void LightProbeProxyVolume::UpdateBoundingBox()
{
    // Has to come first: a custom box that is still infinite would otherwise spread into the
    // bounds and the grid size.
    ValidateBoundingBoxSettings();
    if (m_BoundingBoxMode == kBoundingBoxAutoWorld)
        m_LocalBounds = CalculateWorldRendererBounds();
    else if (m_BoundingBoxMode == kBoundingBoxCustom)
        m_LocalBounds = AABB(Vector3f(0, 0, 0), m_BoundingBoxSize * 0.5f);
    else
        m_LocalBounds = CalculateLocalRendererBounds();
    Matrix4x4f localToWorld;
    // World mode keeps this value, as its bounds need no transform.
    AABB world = m_LocalBounds;
    if (GetLocalToWorldMatrix(localToWorld))
        TransformAABB(m_LocalBounds, localToWorld, world);
    // The comparison is exact, so the slightest change of the world box asks for a new blend. The
    // other refresh modes do not react to movement here, but the stored world bounds are updated
    // in every mode.
    if (m_RefreshMode == kRefreshAutomatic && (world.m_Center != m_WorldBounds.m_Center || world.m_Extent != m_WorldBounds.m_Extent))
        m_UpdateRequested = true;
    m_WorldBounds = world;
}

void LightProbeProxyVolume::UpdateResolution()
{
    Vector3f size = m_LocalBounds.m_Extent * 2.0f;
    // Probe density is counted per world unit, so local sizes are scaled first, with the sign of a
    // mirrored axis removed. World bounds are already in those units.
    if (m_BoundingBoxMode != kBoundingBoxAutoWorld)
    {
        const Vector3f scale = GetGameObject().GetComponentTransform().GetLocalScale();
        size = Vector3f(size.x * std::fabs(scale.x), size.y * std::fabs(scale.y), size.z * std::fabs(scale.z));
    }
    uint32_t resolution[3];
    if (m_ResolutionMode == kResolutionCustom)
    {
        resolution[0] = m_ResolutionX, resolution[1] = m_ResolutionY, resolution[2] = m_ResolutionZ;
    }
    else
    {
        // Clamped again because the setter stores any value, while CheckConsistency clamps only
        // when it runs.
        const float density = std::min(std::max(m_ResolutionProbesPerUnit, kMinDensity), kMaxDensity);
        const float axes[3] = { size.x, size.y, size.z };
        for (int i = 0; i < 3; ++i)
        {
            // Huge or non-finite boxes take the largest grid and boxes turned
            // inside out (a negative size read from a file) one cell, instead
            // of an undefined conversion.
            const float cells = 0.5f + axes[i] * density;
            // With a density of 0.25, a size of 1 gives 0.75 and so one cell. A size of 10 gives
            // 3.0, which lies halfway between 2 and 4 and becomes 4. A size of 24 gives 6.5, cut
            // to 6, and becomes 8. The test is negated so that NaN, which fails every comparison,
            // takes this branch.
            if (!(cells < float(kMaxResolution)))
                resolution[i] = kMaxResolution;
            else if (cells < 1.0f)
                resolution[i] = 1;
            else
                resolution[i] = ClosestPowerOfTwo(static_cast<uint32_t>(cells));
        }
    }
    // Matters for custom resolutions, as the automatic ones are in range already. Custom values
    // are not rounded to powers of two, so 5 x 7 x 9 stays as it is.
    for (uint32_t& r : resolution)
        r = std::min<uint32_t>(std::max<uint32_t>(r, 1u), kMaxResolution);
    // Compared before the copy below overwrites the grid of the last update.
    if (m_RefreshMode == kRefreshAutomatic && !std::equal(resolution, resolution + 3, m_Resolution))
        m_UpdateRequested = true;
    std::copy(resolution, resolution + 3, m_Resolution);
}

AABB LightProbeProxyVolume::GetProbeAABB() const
{
    AABB box = m_LocalBounds;
    if (m_ProbePositionMode == kProbePositionCellCorner)
        for (int i = 0; i < 3; ++i)
        {
            const float n = float(m_Resolution[i]);
            // With 4 cells an extent of 3 grows by 4/3 to 4, whose cell centres lie at -3, -1, 1
            // and 3. A single cell keeps its extent, which also avoids a division by zero.
            box.m_Extent[i] *= m_Resolution[i] > 1 ? n / (n - 1.0f) : 1.0f;
        }
    return box;
}

Texture3D* LightProbeProxyVolume::GetSHCoefficientsTexture() const
{
    // Null before the first refresh, after cleanup and when the texture could not be created.
    return m_Textures[m_CurrentTexture];
}

void LightProbeProxyVolume::GetRenderData(LightProbeProxyVolumeSample& sample) const
{
    Texture3D* texture = GetSHCoefficientsTexture();
    if (texture == nullptr)
    {
        // The manager stores this invalid sample as well, so the samples of later volumes keep
        // their positions.
        sample.Invalidate();
        return;
    }
    sample.texture = texture->GetTextureID();
    sample.texelSizeX = texture->GetTexelSizeX();
    sample.bounds = GetProbeAABB();
    sample.localSpace = m_BoundingBoxMode != kBoundingBoxAutoWorld;
    sample.worldToObject = GetWorldToLocalMatrix();
}

void LightProbeProxyVolume::AllocateVolumeTextures()
{
    // Each row holds four runs of X texels: red, green, blue and an unused one. A grid of 8 x 4 x
    // 2 therefore needs a texture of 32 x 4 x 2.
    const int width = int(4 * m_Resolution[0]), height = int(m_Resolution[1]), depth = int(m_Resolution[2]);
    for (PPtr<Texture3D>& set : m_Textures)
    {
        Texture3D* texture = set;
        // Both textures are checked, since the next refresh switches to the other one. A matching
        // texture is kept, so a refresh without a new grid size allocates nothing.
        if (texture != nullptr && (texture->GetDataWidth() != width || texture->GetDataHeight() != height || texture->GetDepth() != depth))
        {
            DestroySingleObject(texture);
            texture = nullptr;
            set = PPtr<Texture3D>();
        }
        if (texture != nullptr)
            continue;
        texture = static_cast<Texture3D*>(Object::Produce(Texture3D::GetClassIDStatic(), 0, kMemTexture, kCreateObjectDefault));
        texture->Reset();
        texture->SetHideFlags(kVolumeTextureHideFlags);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        texture->SetName("LPPV_SHCoefficients");
        if (!texture->InitTexture(width, height, depth, kTexFormatARGBFloat, false))
        {
            // The texture said why (a grid it cannot hold): the volume samples nothing.
            DestroySingleObject(texture);
            // The slot stays null, and a later refresh tries to create the texture again.
            continue;
        }
        // New texture memory is not cleared; the blends never write the
        // fourth run of each row, which stays zero from here on.
        std::fill(texture->GetData(), texture->GetData() + texture->GetDataSize(), uint8_t(0));
        texture->SetFilterMode(kTexFilterBilinear);
        texture->SetAnisoLevel(0);
        // Clamping makes lookups beyond the box repeat the edge texels instead of wrapping to the
        // opposite side.
        texture->SetWrapMode(kTexWrapModeClamp);
        set = texture;
    }
}

int32_t LightProbeProxyVolume::FindStartingTetrahedron() const
{
    // The last renderer of the first game object (depth first) that has one.
    int32_t hint = -1;
    const GameObject* owner = nullptr;
    auto take = [&](Renderer& renderer) {
        // Once an object has supplied a hint, renderers of other objects are ignored, while
        // further ones on the same object still overwrite it. The hint stays -1 if no renderer
        // qualifies.
        if (owner != nullptr && renderer.GetGameObjectPtr() != owner)
            return;
        owner = renderer.GetGameObjectPtr();
        hint = renderer.GetLightProbeHint();
    };
    ForEachVolumeRenderer(GetGameObject().GetComponentTransform(), take);
    return hint;
}

void LightProbeProxyVolume::BlendLightProbes()
{
    // Switches before writing, so the texture named by the last published sample is not the one
    // being filled. The caller then uploads and publishes this new index.
    m_CurrentTexture ^= 1;
    Texture3D* texture = m_Textures[m_CurrentTexture];
    if (texture == nullptr || texture->GetData() == nullptr)
        return;
    const uint32_t X = m_Resolution[0], Y = m_Resolution[1], Z = m_Resolution[2];

    // Lives on this stack frame and is read by the jobs, so it must not go out of scope before the
    // fence is waited for.
    LightProbeContext probes;
    const LightmapSettings* lightmaps = GetLightmapSettingsPtr();
    const RenderSettings* settings = GetRenderSettingsPtr();
    if (lightmaps != nullptr && settings != nullptr)
        probes.Init(*lightmaps, *settings);
    else
        probes.Init();
    const int32_t start = FindStartingTetrahedron();

    Matrix4x4f localToWorld;
    const bool toWorld = GetLocalToWorldMatrix(localToWorld);
    const Vector3f centre = m_LocalBounds.m_Center, extent = m_LocalBounds.m_Extent;
    // At least 1 and at most 32768, since UpdateResolution keeps each axis between 1 and 32.
    const uint32_t count = X * Y * Z;
    dynamic_array<BlendProbe> cells(kMemTempJobAlloc);
    cells.resize_uninitialized(count);
    uint32_t n = 0;
    // x runs fastest, which makes most consecutive entries neighbours in space, and so one probe's
    // tetrahedron is a good start for the next. The loops fill every entry, as the uninitialised
    // array requires.
    for (uint32_t z = 0; z < Z; ++z)
        for (uint32_t y = 0; y < Y; ++y)
            for (uint32_t x = 0; x < X; ++x, ++n)
            {
                const Vector3f local(centre.x - extent.x + 2.0f * extent.x * (float(x) + 0.5f) / float(X),
                                     centre.y - extent.y + 2.0f * extent.y * (float(y) + 0.5f) / float(Y),
                                     centre.z - extent.z + 2.0f * extent.z * (float(z) + 0.5f) / float(Z));
                BlendProbe& cell = cells[n];
                cell.position = toWorld ? localToWorld.MultiplyPoint3(local) : local;
                // Rows are 4 * X texels long. For X = 4 and Y = 2, the cell (1, 1, 1) starts at 1
                // + 16 * (1 + 2) = 49 for red, with green at 53 and blue at 57. No two cells share
                // a texel, so the jobs need no locking.
                cell.red = x + 4 * X * (y + z * Y);
                cell.green = cell.red + X;
                cell.blue = cell.red + 2 * X;
            }

    float* texels = reinterpret_cast<float*>(texture->GetData());
    // Rounded up so that a partial batch gets its own job: 100 probes make 2 jobs, of 64 and 36.
    const int jobCount = int((count + kProbesPerJob - 1) / kProbesPerJob);
    dynamic_array<BlendJobData> jobs(kMemTempJobAlloc);
    jobs.resize_uninitialized(jobCount);
    const bool argbOrder = GetGraphicsCaps().SupportsTextureFormat(kTexFormatARGBFloat);
    for (int j = 0; j < jobCount; ++j)
    {
        const uint32_t first = uint32_t(j) * kProbesPerJob;
        // These pointers reach into cells and the texture data, so neither may be resized or freed
        // until the jobs are done.
        jobs[j] = BlendJobData{ &probes, start, cells.data() + first, int(std::min<uint32_t>(kProbesPerJob, count - first)), texels, argbOrder, 0 };
    }
    JobFence fence;
    ScheduleJobForEachInternal(fence, &BlendLightProbesJob, jobs.data(), jobCount, nullptr);
    // The jobs read this function's local arrays, and both the totals below and the upload need
    // their finished results.
    SyncFence(fence);
    m_LastBlend.probes = count;
    m_LastBlend.jobs = uint32_t(jobCount);
    m_LastBlend.cellsEvaluated = 0;
    for (const BlendJobData& job : jobs)
        m_LastBlend.cellsEvaluated += job.cellsEvaluated;
}

void LightProbeProxyVolume::UpdateProxyVolume(int index)
{
    m_ManagerIndex = int16_t(index);
    UpdateBoundingBox();
    UpdateResolution();
    const LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManagerPtr();
    const bool enabled = manager != nullptr && manager->GetContext().enabled;
    // Returning here leaves m_UpdateRequested set, so a request made while probes are unavailable
    // is served once they are.
    if (!enabled || !(m_RefreshMode == kRefreshEveryFrame || m_UpdateRequested))
        return;
    // Comes before the blend, which writes by the current grid and would overrun a texture of an
    // older, smaller size.
    AllocateVolumeTextures();
    BlendLightProbes();
    // Made on the device the first time, refreshed in place after.
    if (Texture3D* texture = GetSHCoefficientsTexture())
        texture->UploadTexture(false);
    m_UpdateRequested = false;
}

// --- manager ---

void LightProbeProxyVolumeManager::InitializeClass()
{
    // The manager may exist already if a volume was added earlier, and replacing it would lose
    // that volume.
    if (s_Manager == nullptr)
        s_Manager = new LightProbeProxyVolumeManager();
    GlobalCallbacks::Get().lightProbesChanged.Register(&UpdateProxyVolumesOnLightProbesChange);
}

void LightProbeProxyVolumeManager::CleanupClass()
{
    // Unregistered before the manager goes. The volumes are not deleted, as the manager only
    // points to them.
    GlobalCallbacks::Get().lightProbesChanged.Unregister(&UpdateProxyVolumesOnLightProbesChange);
    delete s_Manager;
    s_Manager = nullptr;
}

void LightProbeProxyVolumeManager::AddProxyVolume(LightProbeProxyVolume& volume)
{
    volume.m_ManagerIndex = int16_t(m_Volumes.size());
    m_Volumes.push_back(&volume);
}

void LightProbeProxyVolumeManager::RemoveProxyVolume(LightProbeProxyVolume& volume)
{
    volume.m_ManagerIndex = -1;
    // Found by pointer, not by index. The last volume fills the gap, so removal moves one entry at
    // most, but the order changes. The moved volume carries its old index until the next Update
    // passes it the new one.
    auto it = std::find(m_Volumes.begin(), m_Volumes.end(), &volume);
    if (it == m_Volumes.end())
        return;
    *it = m_Volumes.back();
    m_Volumes.pop_back();
}

void LightProbeProxyVolumeManager::Update()
{
    if (m_Volumes.empty())
        return;
    PROFILER_AUTO(kProxyVolumeUpdateMarker, nullptr);
    // Must precede the loop, because each volume reads the enabled flag to decide whether to
    // blend.
    m_Context.Reset();
    for (size_t i = 0; i < m_Volumes.size(); ++i)
    {
        LightProbeProxyVolume& volume = *m_Volumes[i];
        volume.UpdateProxyVolume(int(i));
        LightProbeProxyVolumeSample sample;
        volume.GetRenderData(sample);
        // One sample is added per volume, usable or not, which keeps the position equal to the
        // index passed to UpdateProxyVolume.
        m_Context.samples.push_back(sample);
    }
}

void LightProbeProxyVolumeManager::OnLightProbesUpdate()
{
    for (LightProbeProxyVolume* volume : m_Volumes)
        if (volume->GetRefreshMode() == LightProbeProxyVolume::kRefreshAutomatic)
            volume->RequestUpdate();
}

LightProbeProxyVolumeManager& GetLightProbeProxyVolumeManager()
{
    // Creating the manager here does not register the light probe callback, which only
    // InitializeClass does.
    if (s_Manager == nullptr)
        s_Manager = new LightProbeProxyVolumeManager();
    return *s_Manager;
}

LightProbeProxyVolumeManager* GetLightProbeProxyVolumeManagerPtr()
{
    return s_Manager;
}

const LightProbeProxyVolumeContext& GetLightProbeProxyVolumeContext()
{
    // Static so that the returned reference stays valid after the call.
    static const LightProbeProxyVolumeContext s_Empty;
    return s_Manager != nullptr ? s_Manager->GetContext() : s_Empty;
}

// --- render side ---

int GetLightProbeProxyVolumeHandle(const LightProbeProxyVolumeContext& context, const BaseRenderer& renderer)
{
    if (!context.enabled || renderer.GetFlags().GetLightProbeUsage() != kLightProbeUsageProxyVolume)
        return kInvalidLightProbeProxyVolumeHandle;
    auto handleOf = [&](const GameObject* go) -> int {
        const LightProbeProxyVolume* volume = go != nullptr ? go->QueryComponent<LightProbeProxyVolume>() : nullptr;
        const int index = volume != nullptr ? volume->GetManagerIndex() : -1;
        // A volume registered after the context was made has no sample yet.
        return index >= 0 && size_t(index) < context.samples.size() ? index : int(kInvalidLightProbeProxyVolumeHandle);
    };
    // A volume on the renderer's own game object wins over the override. If it has none, or one
    // without a sample, the lookup goes on to the override. Higher renderer types go there
    // directly.
    if (renderer.GetRendererType() <= kMaxRendererTypeWithOwnVolume)
    {
        const Renderer* component = dynamic_pptr_cast<Renderer*>(InstanceIDToObjectPartiallyLoadedThreadSafe(renderer.GetRendererInstanceID(), false));
        const int own = component != nullptr ? handleOf(component->GetGameObjectPtr()) : -1;
        if (own >= 0)
            return own;
    }
    return handleOf(renderer.GetLightProbeVolumeOverride());
}

void GetLightProbeProxyVolumeSample(const LightProbeProxyVolumeContext& context, int index, LightProbeProxyVolumeSample& sample)
{
    // An index past the last sample leaves the output untouched as well, so the caller has to give
    // it a usable value beforehand.
    if (index < 0 || size_t(index) >= context.samples.size())
        return;
    sample = context.samples[index];
}

void RegisterClass_LightProbeProxyVolume()
{
    RegisterInitializeClassCallback(LightProbeProxyVolume::GetClassIDStatic(), &LightProbeProxyVolume::RegisterClass, nullptr, nullptr, nullptr);
}
