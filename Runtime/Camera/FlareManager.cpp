/*
 * Fades lens flares for each camera by visibility and draws them as textured quads. A LensFlare
 * holds a slot in the manager's table and copies its settings there when they or its transform
 * change; a FlareLayer gives its camera an array with one brightness per slot. RenderFlares first
 * lets Update move the current camera's values towards 1 or 0, through jobs that test the viewport
 * and cast rays. It then packs the elements of flares that are still bright into geometry job
 * records and draws their vertices in runs of equal texture. Each job frees its own record, and a
 * camera without an array draws nothing.
 */
#include "Runtime/Camera/FlareManager.h"
#include <algorithm>
#include <cmath>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
    const ProfilerInformation kFlareRenderMarker("Flare.Render");
    const ProfilerInformation kFlareUpdateMarker("Flare.Update");
    const ProfilerInformation kFlareGeometryJobMarker("Flare.GeometryJob");

    // Used for the vertex counts, the step of the job's output pointer and the draw ranges; it has
    // to agree with the four vertices that BuildFlareElementQuad writes.
    enum { kVerticesPerElement = 4 };


    RuntimeStatic<FlareManager> s_FlareManager(kMemRenderer, 16, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse, 0);

    // Fading moves towards the target, out at half the speed of in.
    float FadeBrightness(float brightness, float target, float fadeSpeed, float dt)
    {
        // With speed 3 and a step of 0.1, a flare gains 0.3 on the way in and loses 0.15 on the
        // way out. The limits are 1 and 0 rather than the target, which fits because UpdateJob
        // passes just these two as targets.
        if (target > brightness)
            return std::min(brightness + fadeSpeed * dt, 1.0f);
        if (target < brightness)
            return std::max(brightness - 0.5f * fadeSpeed * dt, 0.0f);
        return brightness;
    }

    // Makes an empty record whose ownership passes to RenderGeometryJob once it is scheduled. That
    // function ends it by hand, with the same memory label, because it is built by placement new
    // in aligned memory.
    FlareManagerGeometryJob* NewGeometryJob(const Matrix4x4f& cameraToWorld)
    {
        void* memory = KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(FlareManagerGeometryJob), alignof(FlareManagerGeometryJob));
        FlareManagerGeometryJob* job = new (memory) FlareManagerGeometryJob();
        // The job callback is given the header only and finds the whole record through this
        // pointer.
        job->header.userData = job;
        job->cameraToWorld = cameraToWorld;
        return job;
    }
}

// One job's share of the slots. It points into the flare table and into the camera's brightness
// array, so neither may be resized until the job is done. Each slot appears in one record only, so
// no two jobs write the same value.
struct FlareManager::UpdateJobData
{
    FlareEntry* flares[kSlotsPerUpdateJob];
    float* brightness[kSlotsPerUpdateJob];
    Vector3f viewportPoints[kSlotsPerUpdateJob];
    int count = 0;
    float farPlane = 0.0f;
    Vector3f cameraPosition;
};

FlareManager::FlareManager() : m_Flares(kMemRenderer)
{
}

FlareManager::~FlareManager()
{
    ReleaseMaterial();
}

void FlareManager::ReleaseMaterial()
{
    m_Material.Release();
}

FlareManager& GetFlareManager()
{
    return *s_FlareManager;
}

// The handle is the index of the slot. Slots never move and the table never shrinks, so other
// flares' handles stay valid; the first free slot is taken before the table grows.
int FlareManager::AddFlare()
{
    for (size_t i = 0; i < m_Flares.size(); ++i)
        if (!m_Flares[i].used)
        {
            m_Flares[i].used = true;
            // Without this a new flare would start with the brightness its slot's former owner
            // had. The index is valid because each camera's array is kept as long as the table,
            // here and in AddCamera.
            for (auto& camera : m_Brightness)
                camera.second[i] = 0.0f;
            return int(i);
        }
    m_Flares.push_back(FlareEntry());
    for (auto& camera : m_Brightness)
        camera.second.push_back(0.0f);
    return int(m_Flares.size() - 1);
}

// Only marks the slot free, since erasing it would shift the handles behind it. A handle of -1, or
// one past the end, is ignored.
void FlareManager::DeleteFlare(int handle)
{
    if (handle >= 0 && size_t(handle) < m_Flares.size())
        m_Flares[size_t(handle)].used = false;
}

// Overwrites the slot's settings. The brightness here is the flare's own strength; the fade value
// of each camera is kept apart and multiplied in by RenderFlares. For a directional flare the
// vector is the direction its light shines in.
void FlareManager::UpdateFlare(int handle, PPtr<Flare> flare, const Vector3f& positionOrDirection, bool directional, float brightness,
                               const ColorRGBAf& color, float fadeSpeed, uint32_t layers, uint32_t ignoreLayers)
{
    if (handle < 0 || size_t(handle) >= m_Flares.size())
        return;
    FlareEntry& entry = m_Flares[size_t(handle)];
    entry.flare = flare;
    entry.position = positionOrDirection;
    entry.directional = directional;
    entry.brightness = brightness;
    entry.color = color;
    entry.fadeSpeed = fadeSpeed;
    entry.layers = layers;
    entry.ignoreLayers = ignoreLayers;
}

void FlareManager::AddCamera(Camera& camera)
{
    // Creates the entry if the camera is new. Adding a known camera again clears its values, so
    // its flares fade in from 0.
    dynamic_array<float>& values = m_Brightness[&camera];
    values.set_memory_label(kMemRenderer);
    values.clear();
    values.resize_initialized(m_Flares.size(), 0.0f);
}

void FlareManager::RemoveCamera(Camera& camera)
{
    m_Brightness.erase(&camera);
}

float FlareManager::GetCameraBrightness(const Camera& camera, int handle) const
{
    auto it = m_Brightness.find(const_cast<Camera*>(&camera));
    // -1 cannot be mistaken for a fade value, since those stay between 0 and 1.
    if (it == m_Brightness.end() || handle < 0 || size_t(handle) >= it->second.size())
        return -1.0f;
    return it->second[size_t(handle)];
}

// The limits are strict, so a point right on the edge of the viewport is out. A directional flare
// skips the far test because it has no real distance: with a far plane of 1000, a point at depth
// 1200 is in view only if directional.
bool FlareManager::IsInView(const Vector3f& vp, bool directional, float farPlane)
{
    // Behind the camera the projection mirrors a point into the viewport:
    // only what lies in front can be in view.
    return vp.z > 0.0f && (directional || vp.z < farPlane) && vp.x > 0.0f && vp.x < 1.0f && vp.y > 0.0f && vp.y < 1.0f;
}

// Finds a target of 0 or 1 for each flare in the record and moves its brightness one step towards
// it.
void FlareManager::UpdateJob(void* rawData)
{
    UpdateJobData* data = static_cast<UpdateJobData*>(rawData);
    {
        PROFILER_AUTO(kFlareUpdateMarker, nullptr);
        // The physics query may only run on the main thread: workers running
        // these jobs would race it.
        if (!Thread::CurrentThreadIsMainThread())
            AssertString("Flare update jobs raycast and must run on the main thread");
        // While the world is not playing the step is a full second, so at a fade speed of 3 a
        // flare appears or vanishes in a single update.
        const float dt = IsWorldPlaying() && GetTimeManagerPtr() != nullptr ? GetTimeManager().GetDeltaTime() : 1.0f;
        IRaycast* raycast = GetRaycastInterface();
        for (int i = 0; i < data->count; ++i)
        {
            const FlareEntry& flare = *data->flares[i];
            const Vector3f& vp = data->viewportPoints[i];
            const bool inView = IsInView(vp, flare.directional, data->farPlane);
            float target = 0.0f;
            if (inView)
            {
                // In view means fully bright unless the ray below hits something; with no raycast
                // interface nothing can hide a flare. Flares out of view cost no ray.
                target = 1.0f;
                if (raycast != nullptr)
                {
                    Vector3f direction;
                    float distance;
                    if (flare.directional)
                    {
                        // The slot holds where the light shines to, so the ray runs the opposite
                        // way, towards the source, over a fixed length.
                        direction = -flare.position;
                        distance = kDirectionalRayLength;
                    }
                    else
                    {
                        direction = flare.position - data->cameraPosition;
                        // The ray ends at the flare, so objects behind it do not hide it.
                        distance = Magnitude(direction);
                    }
                    const float length = Magnitude(direction);
                    // A flare exactly at the camera has length 0; the test avoids dividing by it.
                    if (length > 0.0f)
                        direction = direction / length;
                    RaycastHit hit;
                    // The mask is inverted because the slot lists the layers that do not block: 6,
                    // binary 110, lets the ray pass layers 1 and 2 and stop at the others. A hit
                    // changes only the target, so the flare fades out instead of vanishing at
                    // once.
                    if (raycast->Raycast(Ray(data->cameraPosition, direction), distance, int(~flare.ignoreLayers), kQueryTriggerInteractionUseGlobal, hit))
                        target = 0.0f;
                }
            }
            *data->brightness[i] = FadeBrightness(*data->brightness[i], target, flare.fadeSpeed, dt);
        }
    }
    // Update hands the record over, so it ends here, after the block above has closed the profiler
    // marker.
    KORVI_DELETE(data, kMemTempJobAlloc);
}

// Advances the fade of all used slots for one camera by one step and waits for the result. Each
// call is a step, so calling it twice in a frame fades twice as fast.
void FlareManager::Update(Camera& camera)
{
    auto it = m_Brightness.find(&camera);
    if (it == m_Brightness.end())
        return;
    dynamic_array<float>& brightness = it->second;
    // Has to come before the loop: the records take addresses inside this array, and growing it
    // later would leave them dangling.
    if (brightness.size() < m_Flares.size())
        brightness.resize_initialized(m_Flares.size(), 0.0f);
    const Vector3f cameraPosition = CameraWorldPosition(camera);
    dynamic_array<Job> jobs(kMemTempAlloc);
    UpdateJobData* current = nullptr;
    for (size_t i = 0; i < m_Flares.size(); ++i)
    {
        FlareEntry& flare = m_Flares[i];
        if (!flare.used)
            continue;
        // A record is listed as a job as soon as it is opened and filled afterwards, so the last,
        // partly filled one needs no closing step. This works because nothing is scheduled until
        // the loop has ended.
        if (current == nullptr)
        {
            current = KORVI_NEW(UpdateJobData, kMemTempJobAlloc)();
            current->farPlane = camera.GetFar();
            current->cameraPosition = cameraPosition;
            jobs.push_back(Job{ &FlareManager::UpdateJob, current });
        }
        // A directional slot holds the direction its light shines in: the
        // flare shows against it, where it is drawn and its ray runs.
        const Vector3f world = flare.directional ? cameraPosition - flare.position : flare.position;
        current->flares[current->count] = &flare;
        current->brightness[current->count] = &brightness[i];
        current->viewportPoints[current->count] = camera.WorldToViewportPoint(world);
        // A full record is let go here, and the next used slot opens another; if there is none, no
        // empty job is made.
        if (++current->count == kSlotsPerUpdateJob)
            current = nullptr;
    }
    if (jobs.empty())
        return;
    JobFence fence;
    ScheduleDifferentJobsConcurrent(fence, jobs.data(), int(jobs.size()));
    // The wait is needed: the records point into m_Flares and the brightness array, and
    // RenderFlares reads the new values right after this call.
    SyncFence(fence);
}

// Writes the quads of one record and then frees it. RenderFlares must not touch a record once it
// has been scheduled.
void FlareManager::RenderGeometryJob(GeometryJobData* data)
{
    FlareManagerGeometryJob* job = static_cast<FlareManagerGeometryJob*>(data->userData);
    {
        PROFILER_AUTO(kFlareGeometryJobMarker, nullptr);
        PostLayerVertex* out = static_cast<PostLayerVertex*>(data->vertexData);
        const bool linear = GetActiveColorSpace() == 1;
        // Without vertex memory nothing is written, yet the record is still freed below. Element i
        // starts at vertex 4 * i.
        for (int i = 0; out != nullptr && i < job->elementCount; ++i, out += kVerticesPerElement)
            BuildFlareElementQuad(job->elements[i], job->cameraToWorld, linear, out);
    }
    job->~FlareManagerGeometryJob();
    KORVI_FREE(kMemTempJobAlloc, job);
}

void FlareManager::RenderFlares(const Matrix4x4f& view)
{
    Material* material = m_Material.Get();
    if (GraphicsSettings* settings = GetGraphicsSettingsPtr())
        settings->GetBuiltinShaderSettings(kBuiltinShaderLensFlare).CreateMaterialIfNeeded(&material, 1, Material::kEngineInternalHideFlags);
    // Stored back so that a material created here is found again at the next call.
    m_Material.Set(material);
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    Camera* camera = GetCurrentCameraPtr();
    // These exits come before the fence ID is created, so they have nothing to give back.
    if (shader == nullptr || camera == nullptr || !IsGfxDevice() || g_SharedPassContext == nullptr)
        return;
    PROFILER_AUTO(kFlareRenderMarker, nullptr);
    const float nearPlane = camera->GetNear();
    // Must run before the brightness is read, or this frame would be drawn with the last one's
    // fades.
    Update(*camera);
    auto it = m_Brightness.find(camera);
    if (it == m_Brightness.end())
        return;
    const dynamic_array<float>& cameraBrightness = it->second;

    Matrix4x4f cameraToWorld;
    // Flare positions are stored in camera space; the quad builder gets this inverse of the view
    // along with them.
    Matrix4x4f::Invert_General3D(view, cameraToWorld);
    GfxDevice& device = GetGfxDevice();
    // One ID is shared by all records of this call. It is either destroyed, when no flare is
    // drawn, or handed on after scheduling.
    const UniqueSmallID fence = device.GetGeometryJobFenceIDs().CreateID();
    dynamic_array<GeometryJobInstruction> instructions(kMemTempAlloc);
    // Per drawn flare: its texture and its element count.
    struct Drawn
    {
        Texture* texture;
        int elements;
    };
    dynamic_array<Drawn> drawn(kMemTempAlloc);
    FlareManagerGeometryJob* job = nullptr;
    // Fixes the vertex count of the open record and queues it. Clearing job makes the next flare
    // open a new record.
    auto closeJob = [&]() {
        GeometryJobInstruction instruction;
        instruction.fence = fence;
        instruction.data = &job->header;
        instruction.vertexStride = sizeof(PostLayerVertex);
        instruction.vertexCount = uint32_t(job->elementCount) * kVerticesPerElement;
        job->quadCount = job->elementCount;
        instructions.push_back(instruction);
        job = nullptr;
    };
    const RenderSettings* renderSettings = GetRenderSettingsPtr();
    for (size_t i = 0; i < m_Flares.size(); ++i)
    {
        const FlareEntry& entry = m_Flares[i];
        const float brightness = i < cameraBrightness.size() ? cameraBrightness[i] : 0.0f;
        // Written as a negated comparison so that a NaN brightness is skipped as well.
        if (!entry.used || !(brightness > 0.0f))
            continue;
        Flare* flare = dynamic_pptr_cast<Flare*>(entry.flare);
        Texture* texture = flare != nullptr ? flare->GetTexture() : nullptr;
        if (texture == nullptr)
            continue;
        // A directional flare is put against its light's direction at twice the near distance, for
        // example 0.6 units from the camera with a near plane of 0.3. MultiplyVector3 leaves out
        // the translation, so the flare keeps that distance wherever the camera goes.
        const Vector3f position = entry.directional ? view.MultiplyVector3(entry.position * (-2.0f * nearPlane)) : view.MultiplyPoint3(entry.position);
        float intensity = brightness * entry.brightness;
        // Fog takes its share of the intensity: a factor of 0.25 leaves 75 percent.
        if (flare->GetUseFog() && renderSettings != nullptr)
            intensity *= 1.0f - renderSettings->CalcFogFactor(position.z);
        const float hx = 0.5f * texture->GetTexelSizeX(), hy = 0.5f * texture->GetTexelSizeY();
        const std::vector<Flare::FlareElement>& elements = flare->GetElements();
        // A flare never fills more than one record, whatever its asset holds.
        const int count = int(std::min<size_t>(elements.size(), kMaxFlareElements));
        // Leaving here keeps an asset without elements from opening a record that would stay
        // empty.
        if (count == 0)
            continue;
        // A flare is never split between records. With 60 elements in the open one, a flare of 10
        // would make 70, over the limit of 64, so it starts a new record; a flare of 4 would still
        // fit.
        if (job != nullptr && job->elementCount + count > kMaxFlareElements)
            closeJob();
        if (job == nullptr)
            job = NewGeometryJob(cameraToWorld);
        for (int e = 0; e < count; ++e)
        {
            FlareGeometryElement& out = job->elements[job->elementCount++];
            // Everything the quad needs is copied, so the job does not depend on the asset or the
            // slot staying unchanged.
            out.element = elements[size_t(e)];
            out.intensity = intensity;
            out.color = entry.color;
            out.layout = flare->GetTextureLayout();
            out.position = position;
            out.halfTexelX = hx;
            out.halfTexelY = hy;
        }
        // Entries follow the order in which elements were packed; the draw loop turns the counts
        // back into vertex ranges and relies on that.
        drawn.push_back(Drawn{ texture, count });
    }
    // The last record is still open, as the loop closes one only when the next flare does not fit.
    if (job != nullptr)
        closeJob();
    if (instructions.empty())
    {
        device.GetGeometryJobFenceIDs().DestroyID(fence);
        return;
    }
    DynamicVBOChunkHandle chunk;
    // The draws below count on the vertices of all records lying one after another in this chunk,
    // in the order of the instructions.
    device.ScheduleDynamicVBOGeometryJobsInternal(&FlareManager::RenderGeometryJob, instructions.data(), unsigned(instructions.size()),
                                                  kPrimitiveQuads, &chunk);
    device.PutGeometryJobFence(fence);

    // The vertices need no further object transform, so the world matrix is the identity while
    // drawing, and the caller's matrix is put back at the end.
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    device.SetWorldMatrixAndType(Matrix4x4f::identity, kNoScaleTransform);
    ShaderPassContext& context = *g_SharedPassContext;
    const int subShader = shader->GetRuntimeShader() != nullptr ? shader->GetRuntimeShader()->GetActiveSubShaderIndex() : 0;
    static const Prismel::FastPropertyName kFlareTexture("_FlareTexture");
    const ChannelAssigns* channels = nullptr;
    Texture* runTexture = nullptr;
    // Both count vertices, not elements, from the start of the chunk.
    uint32_t runFirst = 0, runCount = 0;
    for (const Drawn& d : drawn)
    {
        // Neighbouring flares with the same texture share a draw. Flares of 2 and 3 elements with
        // one texture, then one of 4 with another, give the ranges 0 to 19 and 20 to 35.
        if (d.texture != runTexture)
        {
            // The finished run is drawn before the texture and the pass change. At the first flare
            // channels is still null and nothing is drawn; if a pass yields no channels, its run
            // is left out, but runFirst still moves past its vertices.
            if (channels != nullptr)
                DrawPostLayerVertices(chunk, *channels, runFirst, runCount, true);
            runFirst += runCount;
            runCount = 0;
            runTexture = d.texture;
            context.properties.SetTexture(kFlareTexture, d.texture);
            channels = material->SetPassSlow(0, context, subShader);
        }
        runCount += uint32_t(d.elements) * kVerticesPerElement;
    }
    // No texture change follows the last run, so it is drawn here.
    if (channels != nullptr)
        DrawPostLayerVertices(chunk, *channels, runFirst, runCount, true);
    device.SetWorldMatrixAndType(savedWorld, kNoScaleTransform);
}

// --- LensFlare ---

LensFlare::LensFlare(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template<class TransferFunction>
void LensFlare::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Flare, "m_Flare", 2048);
    transfer.Transfer(m_Color, "m_Color", 2048);
    transfer.Transfer(m_Brightness, "m_Brightness");
    transfer.Transfer(m_FadeSpeed, "m_FadeSpeed");
    CameraCullingMaskField ignoreLayers{ m_IgnoreLayers };
    transfer.Transfer(ignoreLayers, "m_IgnoreLayers");
    transfer.Transfer(m_Directional, "m_Directional");
}

IMPLEMENT_OBJECT_SERIALIZE(LensFlare)

void LensFlare::InitializeClass()
{
    // Makes the slot follow the object: a change of the transform calls UpdateFlare, which copies
    // the new position or direction.
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &LensFlare::TransformChanged, kMessageParameterInt);
}

void LensFlare::TransformChanged(void* receiver, int, MessageData&)
{
    static_cast<LensFlare*>(receiver)->UpdateFlare();
}

void LensFlare::Reset()
{
    Super::Reset();
    m_Color = ColorRGBAf(1, 1, 1, 0);
    m_Brightness = 1.0f;
    // At speed 3 a flare needs a third of a second to appear in full and two thirds to go.
    m_FadeSpeed = 3.0f;
    // Bits 1 and 2 are set, so objects on layers 1 and 2 do not hide the flare.
    m_IgnoreLayers = 6;
    m_Directional = false;
}

void LensFlare::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // After a load from disk the slot is not written here; AddToManager does that once there is a
    // handle. In other modes the values may have changed under an existing slot, so they are
    // copied again.
    if ((mode & kDidLoadFromDisk) == 0)
        UpdateFlare();
}

void LensFlare::AddToManager()
{
    // The handle must be set first, because UpdateFlare does nothing while it is negative.
    m_Handle = GetFlareManager().AddFlare();
    UpdateFlare();
}

void LensFlare::RemoveFromManager()
{
    GetFlareManager().DeleteFlare(m_Handle);
    // The slot may soon belong to another flare; with -1, later setter calls on this component
    // cannot write into it.
    m_Handle = -1;
}

// Copies the whole component into its slot. It may be called at any time: without a slot or a game
// object it does nothing, and AddToManager makes up for it.
void LensFlare::UpdateFlare()
{
    if (m_Handle < 0 || GetGameObjectPtr() == nullptr)
        return;
    const Transform* transform = GetGameObject().QueryComponentTransform();
    Vector3f position(0, 0, 0);
    // The one vector has two meanings: the world direction of the object's z axis for a
    // directional flare, otherwise its world position. Without a transform it stays zero.
    if (transform != nullptr)
        position = m_Directional ? transform->TransformDirection(Vector3f(0, 0, 1)) : transform->GetPosition();
    GetFlareManager().UpdateFlare(m_Handle, m_Flare, position, m_Directional, m_Brightness, m_Color, m_FadeSpeed,
                                  LayerBit(int(GetGameObject().GetLayer())), m_IgnoreLayers);
}

Flare* LensFlare::GetFlare() const
{
    return dynamic_pptr_cast<Flare*>(m_Flare);
}

// Like the other setters, stores the value and copies it to the slot at once, since the manager
// reads only its own copy.
void LensFlare::SetFlare(Flare* flare)
{
    m_Flare = flare;
    UpdateFlare();
}

void LensFlare::SetColor(const ColorRGBAf& color)
{
    m_Color = color;
    UpdateFlare();
}

void LensFlare::SetBrightness(float brightness)
{
    m_Brightness = brightness;
    UpdateFlare();
}

void LensFlare::SetFadeSpeed(float speed)
{
    m_FadeSpeed = speed;
    UpdateFlare();
}

void LensFlare::SetIgnoreLayers(uint32_t mask)
{
    // A set bit means that objects on this layer do not block the flare.
    m_IgnoreLayers = mask;
    UpdateFlare();
}

void LensFlare::SetDirectional(bool directional)
{
    // The flag also changes what the slot's vector means, so the vector has to be computed again,
    // which UpdateFlare does.
    m_Directional = directional;
    UpdateFlare();
}

// --- FlareLayer ---

template<class TransferFunction>
void FlareLayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(FlareLayer)

void FlareLayer::AddToManager()
{
    // The layer acts on the camera of its own game object; without one there is nothing to
    // register. From here on Update and RenderFlares find an entry for that camera.
    if (GetGameObjectPtr() != nullptr)
        if (Camera* camera = GetGameObject().QueryComponent<Camera>())
            GetFlareManager().AddCamera(*camera);
}

// Drops the camera's fade values, after which RenderFlares draws no flares for it.
void FlareLayer::RemoveFromManager()
{
    if (GetGameObjectPtr() != nullptr)
        if (Camera* camera = GetGameObject().QueryComponent<Camera>())
            GetFlareManager().RemoveCamera(*camera);
}

void RegisterClass_LensFlare()
{
    // InitializeClass is passed along because it registers the transform message handler;
    // FlareLayer below handles no messages and passes null.
    RegisterInitializeClassCallback(LensFlare::GetClassIDStatic(), &LensFlare::RegisterClass, &LensFlare::InitializeClass, nullptr, nullptr);
}

void RegisterClass_FlareLayer()
{
    RegisterInitializeClassCallback(FlareLayer::GetClassIDStatic(), &FlareLayer::RegisterClass, nullptr, nullptr, nullptr);
}
