/*
 * Keeps a list of halo records and turns the ones a camera can see into world-space vertices. Halo
 * components write into the list through integer handles, when they register, move or change a
 * field. RenderHalos filters the records by depth and layer, copies the survivors into jobs and
 * schedules them, and RenderGeometryJob later fills the vertex memory and frees each job. The
 * manager must exist before a component can register, and the copies keep the jobs independent of
 * later changes to the list.
 */
#include "Runtime/Camera/HaloManager.h"
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/LightPostLayers.h"
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"

namespace
{
    const ProfilerInformation kHaloRenderMarker("Halo.Render");
    const ProfilerInformation kHaloGeometryJobMarker("Halo.GeometryJob");

    // The centre of a halo's fan sits this share of its size towards the camera.
    const float kHaloCenterPull = 0.333f;

    // Null before InitializeHaloManager and after CleanupHaloManager, so the component code checks
    // it before each use.
    HaloManager* s_HaloManager = nullptr;

    // One geometry job: a copy of its halos, their depths and the camera.
    struct HaloManagerGeometryJob
    {
        GeometryJobData header;
        // Copies rather than pointers: AddHalo and DeleteHalo may move the manager's records while
        // a job is still waiting to run.
        HaloManager::Halo halos[HaloManager::kHalosPerJob];
        // depths[i] belongs to halos[i]: its camera-space z, which is negative in front of the
        // camera.
        float depths[HaloManager::kHalosPerJob];
        Vector3f cameraPosition;
        int count = 0;
    };

    // The memory is raw, so the job is constructed in place. RenderGeometryJob is the matching
    // end: it runs the destructor and frees the block.
    HaloManagerGeometryJob* NewHaloJob(const Vector3f& cameraPosition)
    {
        void* memory = KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(HaloManagerGeometryJob), alignof(HaloManagerGeometryJob));
        HaloManagerGeometryJob* job = new (memory) HaloManagerGeometryJob();
        // The job system hands back just the header, and this pointer leads from there to the
        // whole job.
        job->header.userData = job;
        job->cameraPosition = cameraPosition;
        return job;
    }

}

HaloManager::HaloManager() : m_Halos(kMemDefault)
{
}

HaloManager::~HaloManager()
{
    ReleaseMaterial();
}

void HaloManager::ReleaseMaterial()
{
    m_Material.Release();
}

int HaloManager::AddHalo()
{
    // Records are appended and erasing keeps their order, so the last one holds the highest handle
    // and the new one is unique. With 1, 2, 3 in the list and 3 deleted, the next handle is 3
    // again, so a holder must forget its handle on deletion. 0 is not handed out and can mean "not
    // registered".
    const int handle = m_Halos.empty() ? 1 : m_Halos.back().handle + 1;
    Halo halo;
    halo.handle = handle;
    m_Halos.push_back(halo);
    return handle;
}

void HaloManager::UpdateHalo(int handle, const Vector3f& position, const ColorRGBA32& color, float size, uint32_t layers, Object* owner)
{
    (void)owner;
    for (Halo& halo : m_Halos)
        if (halo.handle == handle)
        {
            halo.position = position;
            halo.color = color;
            halo.size = size;
            halo.layers = layers;
            return;
        }
}

void HaloManager::DeleteHalo(int handle, Object* owner)
{
    (void)owner;
    for (size_t i = 0; i < m_Halos.size(); ++i)
        if (m_Halos[i].handle == handle)
        {
            // Later records move down one place. Swapping in the last record instead would break
            // the rising order AddHalo depends on.
            m_Halos.erase(m_Halos.begin() + i);
            return;
        }
}

ColorRGBA32 CalculateHaloColor(const ColorRGBA32& color, float size, float z, bool linear)
{
    ColorRGBA32 out = color;
    // Depths at two sizes or more skip the fade. A size of 0 with z <= 0 also skips it, which
    // avoids the division by size below.
    if (z > -2.0f * size)
    {
        // Between one and two sizes in front the halo fades in with depth.
        const int f = int(std::floor(255.0f * (-z / size - 1.0f) + 0.5f)) + 1;
        // The factor runs from 1 to 256, so the shift by 8 divides by the full range. For size 5
        // and z = -7.5, f is floor(127.5 + 0.5) + 1 = 129, and a channel of 200 becomes 200 * 129
        // >> 8 = 100.
        const unsigned factor = unsigned(std::max(0, std::min(f, 256)));
        out.r = uint8_t((out.r * factor) >> 8);
        out.g = uint8_t((out.g * factor) >> 8);
        out.b = uint8_t((out.b * factor) >> 8);
        out.a = uint8_t((out.a * factor) >> 8);
    }
    // The conversion follows the fade, so the fade works on the gamma bytes.
    if (linear)
        out = GammaBytesToLinear(out);
    return out;
}

// Writes 21 vertices for each copied halo, then destroys the job. Null vertex memory skips the
// writing but not the clean-up, so the job does not leak.
void HaloManager::RenderGeometryJob(GeometryJobData* data)
{
    HaloManagerGeometryJob* job = static_cast<HaloManagerGeometryJob*>(data->userData);
    {
        PROFILER_AUTO(kHaloGeometryJobMarker, nullptr);
        PostLayerVertex* out = static_cast<PostLayerVertex*>(data->vertexData);
        const bool linear = GetActiveColorSpace() == 1;
        for (int i = 0; out != nullptr && i < job->count; ++i)
        {
            const Halo& halo = job->halos[i];
            const float s = halo.size;
            const ColorRGBA32 color = CalculateHaloColor(halo.color, s, job->depths[i], linear);
            Vector3f x, y, z;
            // x and y span the plane of the disc and z is its normal; they are built per halo
            // because the direction to the camera differs for each position.
            CameraFacingBasis(job->cameraPosition - halo.position, x, y, z);
            const Vector3f& p = halo.position;
            // The centre leaves the plane of the ring by 0.333 * size, 1.665 units for size 5.
            // With the camera at the origin and the halo 20 units away it lands at 21.665, beyond
            // the halo's point.
            const PostLayerVertex c = { p - z * (kHaloCenterPull * s), color, 0.5f, 0.5f };
            // Eight points around a square of half size s, with the first repeated as the ninth to
            // close the fan. The texture spans the whole square.
            const PostLayerVertex ring[9] = {
                { p - x * s, color, 0.0f, 0.5f },         { p - x * s - y * s, color, 0.0f, 0.0f }, { p - y * s, color, 0.5f, 0.0f },
                { p + x * s - y * s, color, 1.0f, 0.0f }, { p + x * s, color, 1.0f, 0.5f },         { p + x * s + y * s, color, 1.0f, 1.0f },
                { p + y * s, color, 0.5f, 1.0f },         { p - x * s + y * s, color, 0.0f, 1.0f }, { p - x * s, color, 0.0f, 0.5f },
            };
            // C, C, R0, C, R1, ..., C, R8, C, C: the doubled centres join
            // consecutive halos through degenerate triangles.
            *out++ = c;
            // One centre, nine centre and ring pairs and two more centres make 1 + 18 + 2 = 21.
            // This must equal kVerticesPerHalo, from which closeJob sizes the job's vertex range.
            for (const PostLayerVertex& r : ring)
            {
                *out++ = c;
                *out++ = r;
            }
            *out++ = c;
            *out++ = c;
        }
    }
    // Placement new needs an explicit destructor call before the block goes back to the allocator.
    job->~HaloManagerGeometryJob();
    KORVI_FREE(kMemTempJobAlloc, job);
}

void HaloManager::RenderHalos(const CullResults* results, ShaderPassContext& passContext, const Matrix4x4f& view)
{
    if (m_Halos.empty())
        return;
    if (results != nullptr && results->shaderReplaceData.replacementShader != nullptr)
        return;
    Material* material = m_Material.Get();
    // The current pointer goes in by address and the result is stored below, so later frames reuse
    // the material. This happens before the fence and jobs exist, so the return for a null
    // material has nothing to undo.
    if (GraphicsSettings* settings = GetGraphicsSettingsPtr())
        settings->GetBuiltinShaderSettings(kBuiltinShaderLightHalo).CreateMaterialIfNeeded(&material, 1, Material::kEngineInternalHideFlags);
    m_Material.Set(material);
    if (material == nullptr || !IsGfxDevice())
        return;
    PROFILER_AUTO(kHaloRenderMarker, nullptr);

    Camera* camera = GetCurrentCameraPtr();
    // Without a current camera every layer bit is set, so a halo on any layer passes.
    const uint32_t cullingMask = camera != nullptr ? camera->GetCullingMask() : ~0u;
    Matrix4x4f cameraToWorld;
    Matrix4x4f::Invert_General3D(view, cameraToWorld);
    // The last column of the camera-to-world matrix is the camera's position in the world.
    const Vector3f cameraPosition(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
    GfxDevice& device = GetGfxDevice();

    // Rounds up: 65 records give (65 + 63) / 64 = 2. It is an upper bound, since hidden halos take
    // no place in a job.
    const size_t maxJobs = (m_Halos.size() + kHalosPerJob - 1) / kHalosPerJob;
    dynamic_array<GeometryJobInstruction> instructions(kMemTempAlloc);
    instructions.reserve(maxJobs);
    const UniqueSmallID fence = device.GetGeometryJobFenceIDs().CreateID();
    HaloManagerGeometryJob* job = nullptr;
    uint32_t totalVertices = 0;
    // Turns the open job into an instruction and clears the pointer, so the next visible halo
    // starts a new job. A full job of 64 halos asks for 64 * 21 = 1344 vertices.
    auto closeJob = [&]() {
        GeometryJobInstruction instruction;
        instruction.fence = fence;
        instruction.data = &job->header;
        instruction.vertexStride = sizeof(PostLayerVertex);
        instruction.vertexCount = uint32_t(job->count) * kVerticesPerHalo;
        totalVertices += instruction.vertexCount;
        instructions.push_back(instruction);
        job = nullptr;
    };
    for (const Halo& halo : m_Halos)
    {
        // Just the third row of the view matrix is needed to get the depth.
        const float z = view.Get(2, 0) * halo.position.x + view.Get(2, 1) * halo.position.y + view.Get(2, 2) * halo.position.z + view.Get(2, 3);
        // Written as a negated comparison so that a NaN depth is rejected too. What passes has z
        // <= -size, the range CalculateHaloColor expects: for size 5, -5 is drawn and -4.9 is not.
        if (!(z <= -halo.size) || (halo.layers & cullingMask) == 0)
            continue;
        if (job == nullptr)
            job = NewHaloJob(cameraPosition);
        job->halos[job->count] = halo;
        job->depths[job->count] = z;
        // Closing at 64 keeps the index inside the job's arrays. With exactly 64 visible halos no
        // job stays open, and the check after the loop adds no empty one.
        if (++job->count == kHalosPerJob)
            closeJob();
    }
    if (job != nullptr)
        closeJob();
    if (instructions.empty())
    {
        // The fence was created before it was known whether a halo is visible, so it is given back
        // here.
        device.GetGeometryJobFenceIDs().DestroyID(fence);
        return;
    }
    DynamicVBOChunkHandle chunk;
    // From here on the jobs belong to the callback, which frees them. The strips share one chunk,
    // so a single draw can cover totalVertices.
    device.ScheduleDynamicVBOGeometryJobsInternal(&HaloManager::RenderGeometryJob, instructions.data(), unsigned(instructions.size()),
                                                  kPrimitiveTriangleStrip, &chunk);
    device.PutGeometryJobFence(fence);

    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    // The jobs write world-space positions, so the world matrix must be identity for this draw.
    // The saved one returns below whether or not the pass could be set.
    device.SetWorldMatrixAndType(Matrix4x4f::identity, kNoScaleTransform);
    Shader* shader = material->GetShader();
    const int subShader = shader != nullptr && shader->GetRuntimeShader() != nullptr ? shader->GetRuntimeShader()->GetActiveSubShaderIndex() : 0;
    if (const ChannelAssigns* channels = material->SetPassSlow(0, passContext, subShader))
        DrawPostLayerVertices(chunk, *channels, 0, totalVertices, false);
    device.SetWorldMatrixAndType(savedWorld, kNoScaleTransform);
}

void InitializeHaloManager()
{
    if (s_HaloManager == nullptr)
        s_HaloManager = new HaloManager();
    // Comes after the manager's creation; CleanupHaloManager goes the opposite way and uninstalls
    // before it deletes.
    InstallLightPostLayerManagers(true);
}

void CleanupHaloManager()
{
    InstallLightPostLayerManagers(false);
    delete s_HaloManager;
    s_HaloManager = nullptr;
}

bool IsHaloManagerInitialized()
{
    return s_HaloManager != nullptr;
}

HaloManager* GetHaloManager()
{
    return s_HaloManager;
}

// --- the Halo component ---

Halo::Halo(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

// The field names and their order make up the stored form, so changing either affects saved halos.
template<class TransferFunction>
void Halo::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Color, "m_Color", 2048);
    transfer.Transfer(m_Size, "m_Size", 2048);
}

IMPLEMENT_OBJECT_SERIALIZE(Halo)

void Halo::InitializeClass()
{
    // A moved transform reaches the manager through this message, so halos need no polling each
    // frame.
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &Halo::TransformChanged, kMessageParameterInt);
}

void Halo::TransformChanged(void* receiver, int, MessageData&)
{
    static_cast<Halo*>(receiver)->UpdateHalo();
}

void Halo::Reset()
{
    Super::Reset();
    m_Color = ColorRGBA32(128, 128, 128, 255);
    m_Size = 5.0f;
}

void Halo::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // After a load from disk nothing is pushed here; AddToManager writes the full record when the
    // halo registers.
    if ((mode & kDidLoadFromDisk) == 0)
        UpdateHalo();
}

void Halo::UpdateHalo()
{
    HaloManager* manager = GetHaloManager();
    // A handle of 0 means there is no record to write, so changes made while unregistered stay in
    // the fields.
    if (m_Handle == 0 || manager == nullptr || GetGameObjectPtr() == nullptr)
        return;
    const Transform* transform = GetGameObject().QueryComponentTransform();
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f(0, 0, 0);
    // The layer number becomes a bit for the test against the camera's culling mask: layer 3 gives
    // 1 << 3 = 8.
    manager->UpdateHalo(m_Handle, position, m_Color, m_Size, LayerBit(int(GetGameObject().GetLayer())), this);
}

void Halo::AddToManager()
{
    HaloManager* manager = GetHaloManager();
    if (manager == nullptr)
        return;
    // The handle must be stored first, because UpdateHalo returns early on 0. The update then
    // replaces the new record's default colour, size and position.
    m_Handle = manager->AddHalo();
    UpdateHalo();
}

void Halo::RemoveFromManager()
{
    if (HaloManager* manager = GetHaloManager())
        manager->DeleteHalo(m_Handle, this);
    // Cleared even when the manager is already gone, so a later setter does not write to a record
    // that now has this handle.
    m_Handle = 0;
}

void Halo::SetColor(const ColorRGBA32& color)
{
    m_Color = color;
    UpdateHalo();
}

void Halo::SetSize(float size)
{
    m_Size = size;
    UpdateHalo();
}

template<class TransferFunction>
void HaloLayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(HaloLayer)

void RegisterClass_Halo()
{
    RegisterInitializeClassCallback(Halo::GetClassIDStatic(), &Halo::RegisterClass, &Halo::InitializeClass, nullptr, nullptr);
}

void RegisterClass_HaloLayer()
{
    // No initialise callback is passed, as this class has no message handler to register.
    RegisterInitializeClassCallback(HaloLayer::GetClassIDStatic(), &HaloLayer::RegisterClass, nullptr, nullptr, nullptr);
}
