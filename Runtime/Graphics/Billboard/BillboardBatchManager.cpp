/*
 * Turns billboard nodes into vertices and indices and draws them, one at a time or merged into
 * runs that share one asset's geometry. Drawing enters through the node functions near the end,
 * which hand a group to BatchBillboards or set each node's matrix and draw it alone. Both ways use
 * TransformBillboards and SetAssetProperties, so shaders get the same vertex layout and asset
 * values. Camera values travel apart from these: AutoBillboardShaderProps sets and restores them
 * in the builtin parameters, while MakeTempProperties writes them to a sheet. StaticInitialize has
 * to run first, as the node functions draw nothing without a manager.
 */
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    // Slots in the builtin vector array. SetBillboardShaderProps writes exactly these three and
    // AutoBillboardShaderProps saves the same three, so a new slot has to be added in both.
    enum { kBillboardNormalVector = 116, kBillboardTangentVector = 117, kBillboardCameraParamsVector = 118 };
    // A run never holds more instances than a 16-bit count.
    enum { kMaxRunInstances = 65535 };

    const ProfilerInformation gBillboardBatchJobMarker("Billboard.BatchJob");

    // Null before StaticInitialize and after StaticCleanup; code that calls Get has to check for
    // it.
    BillboardBatchManager* s_BillboardBatchManager = nullptr;

    RegisterRuntimeInitializeAndCleanup s_BillboardBatchManagerCallbacks(BillboardBatchManager::StaticInitialize,
        BillboardBatchManager::StaticCleanup, 1);

    ShaderKeyword FaceCameraPositionKeyword()
    {
        // Looked up per call: the registry may be made again (its ids with it).
        return keywords::Create("BILLBOARD_FACE_CAMERA_POS");
    }

    // The instances of one batched draw, shared by its geometry jobs; the
    // last release frees it (job-temporary memory).
    struct BillboardInstanceBuffer
    {
        // Starts at 1 for BatchBillboards, and each scheduled job adds one. Atomic because jobs
        // may release it from other threads.
        std::atomic<int32_t> references;
        // Slots filled so far. It can end below the capacity, since nodes with nothing to draw are
        // skipped.
        uint32_t count;
        // The instances lie in the same allocation, straight after this header; the static_assert
        // below keeps that address aligned for them.
        BillboardBatchManager::BillboardInstance* Instances()
        {
            return reinterpret_cast<BillboardBatchManager::BillboardInstance*>(this + 1);
        }

        static BillboardInstanceBuffer* Create(uint32_t capacity)
        {
            void* memory = KORVI_MALLOC_ALIGNED(kMemTempJobAlloc,
                sizeof(BillboardInstanceBuffer) + sizeof(BillboardBatchManager::BillboardInstance) * capacity, 16);
            // Constructs the header only. The instance slots stay raw memory until
            // FillInstanceDataFromNode writes them, so nothing may read at or past count.
            BillboardInstanceBuffer* buffer = new (memory) BillboardInstanceBuffer();
            buffer->references.store(1);
            buffer->count = 0;
            return buffer;
        }
        void AddRef() { references.fetch_add(1); }
        void Release()
        {
            // fetch_sub returns the value before the subtraction, so exactly one caller sees 1 and
            // frees the buffer. No caller may touch the buffer after its own Release.
            if (references.fetch_sub(1) == 1)
            {
                this->~BillboardInstanceBuffer();
                KORVI_FREE(kMemTempJobAlloc, this);
            }
        }
    };
    static_assert(sizeof(BillboardInstanceBuffer) % alignof(BillboardBatchManager::BillboardInstance) == 0, "instances follow the header");

    // One geometry job: its part [start, end) of a run that begins at the
    // buffer's instance runStart.
    struct BillboardBatchJobData
    {
        // Its userData points back to this whole struct, which is how the job function finds the
        // other fields.
        GeometryJobData header;
        const SharedBillboardData* sharedData;
        BillboardInstanceBuffer* instances;
        // start and end count from here, not from the buffer's beginning: with runStart 300, the
        // part [64, 128) reads the buffer's instances 364 to 427.
        uint32_t runStart;
        uint32_t start;
        uint32_t end;
    };

    // Writes one part of a run, then gives up everything the job owns: a reference to the
    // geometry, one to the instance buffer, and its own memory.
    void BillboardBatchJob(GeometryJobData* header)
    {
        PROFILER_AUTO(gBillboardBatchJobMarker, nullptr);
        BillboardBatchJobData* job = static_cast<BillboardBatchJobData*>(header->userData);
        // Without output memory nothing is written, but the releases below must still happen or
        // the geometry and the instances would leak.
        if (job->header.vertexData != nullptr && job->header.indexData != nullptr)
        {
            const BillboardBatchManager::BillboardInstance* run = job->instances->Instances() + job->runStart;
            const uint32_t vertices = uint32_t(job->sharedData->vertices.size());
            const uint32_t indices = uint32_t(job->sharedData->indices.size());
            // The device placed this job's part after the parts before it.
            BillboardVertex* vertexOut = static_cast<BillboardVertex*>(job->header.vertexData) - size_t(job->start) * vertices;
            // TransformBillboards counts from the start of the run, so both pointers step back by
            // the parts before this one. With start 64 and 6 indices per billboard the pointer
            // moves back 384, and q = 64 adds the same 384 again, which lands on the first index
            // given to this job.
            uint16_t* indexOut = static_cast<uint16_t*>(job->header.indexData) - size_t(job->start) * indices;
            BillboardBatchManager::TransformBillboards(vertexOut, indexOut, *job->sharedData, run, job->start, job->end);
        }
        // The references go only after the last read. The job's memory goes last, because the two
        // pointers are read from it.
        job->sharedData->Release();
        job->instances->Release();
        job->~BillboardBatchJobData();
        KORVI_FREE(kMemTempJobAlloc, job);
    }

    Vector4f ToVector4(const Vector3f& v, float w)
    {
        return Vector4f(v.x, v.y, v.z, w);
    }
}

void BillboardBatchManager::StaticInitialize(void*)
{
    if (s_BillboardBatchManager == nullptr)
        s_BillboardBatchManager = KORVI_NEW(BillboardBatchManager, kMemTerrain)();
    // The returned keyword is dropped; the call makes sure that the name is registered from
    // startup on.
    FaceCameraPositionKeyword();
}

void BillboardBatchManager::StaticCleanup(void*)
{
    KORVI_DELETE(s_BillboardBatchManager, kMemTerrain);
    // Cleared so that Get reports no manager and a later StaticInitialize makes a new one.
    s_BillboardBatchManager = nullptr;
}

BillboardBatchManager* BillboardBatchManager::Get()
{
    return s_BillboardBatchManager;
}

// Builds the format on first use and keeps it in m_VertexFormat. Callers check for null, and a
// null result is asked for again on the next call.
MeshVertexFormat* BillboardBatchManager::GetVertexFormat()
{
    if (m_VertexFormat == nullptr)
    {
        // The default layout, with the instance values as a four-component
        // second texture coordinate.
        VertexChannelsLayout layout = VertexLayouts::kVertexChannelsDefault;
        // Four components carry widthScale, heightScale, rotation and fourthValue, the order in
        // which TransformBillboards writes them. The layout has to match BillboardVertex, whose
        // size is used as the stride.
        layout.channels[kShaderChannelTexCoord1].dimension = 4;
        ChannelInfo channels[kShaderChannelCount];
        BuildSingleStreamChannelInfo(kBillboardChannelMask, layout, channels);
        m_VertexFormat = GetMeshVertexFormatManager().GetMeshVertexFormat(VertexChannelsInfo(channels));
    }
    return m_VertexFormat;
}

// Finds the upright axes that face the view. The matrix rows are the camera's axes in world space;
// crossing the third with world up gives a level tangent, so a pitched camera does not tilt the
// billboards. A third row of (0, 0, -1) gives tangent (1, 0, 0) and normal (0, 0, -1).
void CalculateBillboardViewBasis(const Matrix4x4f& m, Vector3f& tangent, Vector3f& normal, float& angle)
{
    const Vector3f up(0.0f, 1.0f, 0.0f);
    const Vector3f forward(m.Get(2, 0), m.Get(2, 1), m.Get(2, 2));
    const Vector3f side = Cross(forward, up);
    // Looking almost straight up or down, the cross product shrinks towards zero and has no usable
    // direction, so the camera's first axis stands in. The limit applies to the squared length, so
    // it means a length of 0.001.
    if (SqrMagnitude(side) <= 0.000001f)
        tangent = Vector3f(m.Get(0, 0), m.Get(0, 1), m.Get(0, 2));
    else
        tangent = Normalize(side);
    normal = Normalize(Cross(up, tangent));
    // atan2 gives -pi to pi, and negative results are moved up by a full turn. Tangent (1, 0, 0)
    // gives -pi / 2, which becomes 3 pi / 2.
    angle = std::atan2(-tangent.x, tangent.z);
    if (angle < 0.0f)
        angle += 2.0f * kPI;
}

// Overwrites the keyword and the three camera vectors in the caller's state and keeps no copy.
// Code that needs the old values back goes through AutoBillboardShaderProps.
void BillboardBatchManager::SetBillboardShaderProps(ShaderKeywordSet& keywordSet, BuiltinShaderParamValues& builtins, bool faceCameraPosition,
                                                    const Matrix4x4f& worldToCameraMatrix, const Vector3f& cameraPosition) const
{
    const ShaderKeyword keyword = FaceCameraPositionKeyword();
    // Both branches write the keyword, so a setting left by an earlier camera cannot carry over.
    if (faceCameraPosition)
        keywordSet.Enable(keyword);
    else
        keywordSet.Disable(keyword);
    Vector3f tangent, normal;
    float angle = 0.0f;
    CalculateBillboardViewBasis(worldToCameraMatrix, tangent, normal, angle);
    builtins.vectors[kBillboardTangentVector] = ToVector4(tangent, 0.0f);
    builtins.vectors[kBillboardNormalVector] = ToVector4(normal, 0.0f);
    // The view angle travels in w, beside the camera's position.
    builtins.vectors[kBillboardCameraParamsVector] = ToVector4(cameraPosition, angle);
}

void BillboardBatchManager::SetAssetProperties(ShaderPropertySheet& sheet, const SharedBillboardData& data)
{
    static const Prismel::FastPropertyName info("korvi_BillboardInfo");
    static const Prismel::FastPropertyName size("korvi_BillboardSize");
    static const Prismel::FastPropertyName texCoords("korvi_BillboardImageTexCoords");
    const float images = float(data.imageTexCoords.size());
    // The second value is images per radian: with 8 images, an angle of 3 pi / 2 times 8 / (2 pi)
    // gives 6.
    sheet.SetVector(info, Vector4f(images, images / (2.0f * kPI), 0.0f, 0.0f));
    sheet.SetVector(size, Vector4f(data.width, data.height, data.bottom, 0.0f));
    // Without images the array property is not set at all, so a reused sheet must be cleared first
    // or it would keep the array of the asset before. The count passed is capped at what a sheet
    // can hold.
    if (!data.imageTexCoords.empty())
        sheet.SetArrayProperty(texCoords, ShaderPropertySheet::kPropertyVector, data.imageTexCoords.data(), sizeof(Vector4f),
                               unsigned(std::min<size_t>(data.imageTexCoords.size(), ShaderPropertySheet::kMaxArraySize)));
}

// Fills the caller's sheet with both the asset's values and the camera's, for a draw that does not
// take the camera values from the builtin parameters. What the sheet held before is cleared.
void BillboardBatchManager::MakeTempProperties(ShaderPropertySheet& sheet, const Camera& camera, const SharedBillboardData& data) const
{
    static const Prismel::FastPropertyName tangentName("korvi_BillboardTangent");
    static const Prismel::FastPropertyName normalName("korvi_BillboardNormal");
    static const Prismel::FastPropertyName cameraName("korvi_BillboardCameraParams");
    sheet.Clear(true);
    sheet.ReservePropertyCount(unsigned(data.imageTexCoords.size()) + 2);
    SetAssetProperties(sheet, data);
    Vector3f tangent, normal;
    float angle = 0.0f;
    CalculateBillboardViewBasis(camera.GetWorldToCameraMatrix(), tangent, normal, angle);
    sheet.SetVector(tangentName, ToVector4(tangent, 0.0f));
    sheet.SetVector(normalName, ToVector4(normal, 0.0f));
    sheet.SetVector(cameraName, ToVector4(camera.GetGameObject().GetComponentTransform().GetPosition(), angle));
    // Comes last because the hash has to cover the properties set above.
    sheet.ComputeHash();
}

// Both output pointers mean the start of the whole run, and q counts from there too. Calls with
// separate [start, end) ranges write separate memory, so the jobs of one run can work at the same
// time without a lock.
void BillboardBatchManager::TransformBillboards(BillboardVertex* vertexOut, uint16_t* indexOut, const SharedBillboardData& data,
                                                const BillboardInstance* instances, uint32_t start, uint32_t end)
{
    const uint32_t vertexCount = uint32_t(data.vertices.size());
    const size_t indexCount = data.indices.size();
    const size_t pairs = indexCount / 2;
    const uint16_t* source = data.indices.data();
    for (uint32_t q = start; q < end; ++q)
    {
        // Runs are cut so that base + index stays below 65,536; each half
        // of a pair gets the base on its own, so no carry crosses into the
        // other index.
        const uint32_t base = q * vertexCount;
        uint16_t* out = indexOut + size_t(q) * indexCount;
        // Adds the base to two indices at a time. For q = 2 and 4 vertices the base is 8, so the
        // pair (1, 3) becomes (9, 11).
        for (size_t p = 0; p < pairs; ++p)
        {
            uint32_t word;
            // memcpy because the index arrays are only sure to be aligned for 16 bits, and reading
            // them through a 32-bit pointer would also break the aliasing rules.
            std::memcpy(&word, source + 2 * p, sizeof(word));
            // Each half goes back to the place it came from, so the order of the two indices holds
            // whichever byte order the machine uses.
            const uint32_t low = ((word & 0xFFFFu) + base) & 0xFFFFu;
            const uint32_t high = ((word >> 16) + base) & 0xFFFFu;
            word = low | (high << 16);
            std::memcpy(out + 2 * p, &word, sizeof(word));
        }
        // Refused assets never get here; a trailing index is still written.
        if (indexCount % 2 != 0)
            out[indexCount - 1] = uint16_t(source[indexCount - 1] + base);
    }
    for (uint32_t q = start; q < end; ++q)
    {
        const BillboardInstance& instance = instances[q];
        const Vector4f values(instance.widthScale, instance.heightScale, instance.rotation, instance.fourthValue);
        BillboardVertex* out = vertexOut + size_t(q) * vertexCount;
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            // Every corner of a billboard repeats the same position and values. The corner itself
            // is copied as the asset stores it, neither scaled nor turned here.
            out[v].position = instance.position;
            out[v].corner = data.vertices[v];
            out[v].instance = values;
        }
    }
}

// Draws one billboard with the world matrix now set on the device, so the caller has to set the
// node's matrix first.
void BillboardBatchManager::DrawSingleBillboard(const BillboardRenderingData& data, const ChannelAssigns& channels)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (!(data.widthScale > 0.0f) || !(data.heightScale > 0.0f) || data.sharedData == nullptr)
        return;
    MeshVertexFormat* format = GetVertexFormat();
    if (format == nullptr)
        return;
    const SharedBillboardData& shared = *data.sharedData;
    const uint32_t vertexCount = uint32_t(shared.vertices.size());
    const uint32_t indexCount = uint32_t(shared.indices.size());
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    DynamicVBOChunkHandle chunk;
    if (!vbo.GetChunk(sizeof(BillboardVertex), vertexCount, indexCount, kPrimitiveTriangles, &vertices, &indices, &chunk) || vertices == nullptr ||
        indices == nullptr)
        return;
    // The node's matrix carries position and scale.
    const BillboardInstance instance = { data.sharedData, Vector3f::zero, 1.0f, 1.0f, data.rotation, data.fourthValue };
    // As the only instance its base is 0, so the indices come out as the asset stores them.
    TransformBillboards(static_cast<BillboardVertex*>(vertices), static_cast<uint16_t*>(indices), shared, &instance, 0, 1);
    // The chunk is handed back once it is written and before it is drawn; the two pointers must
    // not be used after this.
    vbo.ReleaseChunk(chunk, vertexCount, indexCount);

    ShaderPropertySheet sheet(kMemTempAlloc);
    SetAssetProperties(sheet, shared);
    // The sheet is a local in temporary memory that ends with this function, so the device is
    // given a copy.
    device.SetShaderPropertiesCopied(sheet);
    device.SetNextDrawCallInfo(data.rendererInstanceID, 0, 0);
    vbo.DrawChunk(chunk, channels, format->GetAvailableChannels(), format->GetVertexDeclaration(channels.GetSourceMap(), nullptr), nullptr, 0);
}

// Returns false for a node with nothing to draw and leaves the slot untouched, so the caller can
// use it for the next node.
bool BillboardBatchManager::FillInstanceDataFromNode(BillboardInstance& instance, const RenderNodeQueue& queue, const RenderMultipleData& multiple,
                                                     uint32_t i)
{
    const RenderNodeQueue::Node& node = queue.GetNode(uint32_t(multiple.items[i].nodeIndex));
    const BillboardRenderingData* data = static_cast<const BillboardRenderingData*>(node.rendererData);
    if (data == nullptr || data->sharedData == nullptr || !(data->widthScale > 0.0f) || !(data->heightScale > 0.0f))
        return false;
    // Borrowed without a reference. The node's own reference keeps it alive while the batch is
    // built, and each job then takes one of its own.
    instance.sharedData = data->sharedData;
    const Matrix4x4f& world = node.GetWorldMatrix();
    // Only the translation column is taken from the matrix; the sizes come from the node's data,
    // since the batch is drawn with an identity matrix.
    instance.position = Vector3f(world.Get(0, 3), world.Get(1, 3), world.Get(2, 3));
    instance.widthScale = data->widthScale;
    instance.heightScale = data->heightScale;
    instance.rotation = data->rotation;
    instance.fourthValue = data->fourthValue;
    return true;
}

// Collects the drawable nodes, gathers those with the same geometry into runs, and for each run
// schedules jobs that write the vertices and issues one draw. The jobs may outlive this call, so
// they hold references of their own.
void BillboardBatchManager::BatchBillboards(const RenderNodeQueue& queue, const RenderMultipleData& multiple, const ChannelAssigns& channels)
{
    if (multiple.count == 0)
        return;
    MeshVertexFormat* format = GetVertexFormat();
    if (format == nullptr)
        return;
    const double startTime = GetTimeSinceStartup();
    GfxDevice& device = GetGfxDevice();
    // The vertices already carry world positions, so no node's matrix may apply to them.
    device.SetWorldMatrixAndType(Matrix4x4f::identity, kNoScaleTransform);
    VertexDeclaration* declaration = format->GetVertexDeclaration(channels.GetSourceMap(), nullptr);

    BillboardInstanceBuffer* buffer = BillboardInstanceBuffer::Create(multiple.count);
    BillboardInstance* instances = buffer->Instances();
    for (uint32_t i = 0; i < multiple.count; ++i)
    {
        // The count moves on only after a success, which closes the gaps: of three nodes with the
        // second refused, the first and third land in slots 0 and 1.
        if (FillInstanceDataFromNode(instances[buffer->count], queue, multiple, i))
            buffer->count++;
    }

    ShaderPropertySheet sheet(kMemTempAlloc);
    uint64_t totalVertices = 0;
    uint64_t totalIndices = 0;
    uint32_t i = 0;
    while (i < buffer->count)
    {
        const SharedBillboardData& shared = *instances[i].sharedData;
        const uint32_t vertices = uint32_t(shared.vertices.size());
        const uint32_t indices = uint32_t(shared.indices.size());
        // Instances whose vertices stay addressable by 16-bit indices (at
        // least one: an asset's own indices are 16-bit already).
        const uint32_t maxInstances = std::max(1u, std::min(uint32_t(kMaxRunInstances), vertices != 0 ? uint32_t(kMaxRunVertices) / vertices : uint32_t(kMaxRunInstances)));
        // [i, j) is the run so far, all with the same geometry. It starts with instance i alone,
        // so every pass takes at least one instance and the outer loop ends.
        uint32_t j = i + 1;
        // Pulls later instances with the same geometry forward. A B A C A becomes A A B C A with j
        // = 2, then A A A C B with j = 3, and the next run starts at C. The order among the other
        // instances is not kept. A full run stops the search, and what is left forms a later run.
        for (uint32_t k = j; k < buffer->count && j - i < maxInstances; ++k)
        {
            // Compares addresses, not contents: two assets with equal outlines still make two
            // runs.
            if (instances[k].sharedData == &shared)
            {
                // Touches only slots from j on. Jobs scheduled for earlier runs read slots before
                // i, so this swap cannot disturb them.
                std::swap(instances[k], instances[j]);
                ++j;
            }
        }
        const uint32_t n = j - i;
        // An empty outline gets no jobs and no draw, but i must still move past the run or the
        // loop would never end.
        if (vertices == 0 || indices == 0)
        {
            i = j;
            continue;
        }
        // One job for each full kInstancesPerJob instances, and at least one; the rest of the
        // division goes to the last job.
        const uint32_t jobs = std::max(1u, n / uint32_t(kInstancesPerJob));
        const uint32_t perJob = n / jobs;
        const UniqueSmallID fence = device.GetGeometryJobFenceIDs().CreateID();
        alignas(16) GeometryJobInstruction stackInstructions[16];
        dynamic_array<GeometryJobInstruction> heapInstructions(kMemTempAlloc);
        GeometryJobInstruction* instructions = stackInstructions;
        // Up to 16 instructions fit on the stack; a larger run takes them from temporary memory,
        // which has to last until the scheduling call below.
        if (jobs > 16)
        {
            heapInstructions.resize_initialized(jobs);
            instructions = heapInstructions.data();
        }
        for (uint32_t m = 0; m < jobs; ++m)
        {
            const uint32_t start = m * perJob;
            // The last job runs to n and so takes the remainder: 10 instances over 3 jobs split
            // into [0, 3), [3, 6) and [6, 10).
            const uint32_t end = m + 1 == jobs ? n : start + perJob;
            // The job function frees this block itself, so nothing here does.
            void* memory = KORVI_MALLOC(kMemTempJobAlloc, sizeof(BillboardBatchJobData));
            BillboardBatchJobData* job = new (memory) BillboardBatchJobData();
            job->header.userData = job;
            // The node or the asset may let go of the geometry before the job has run, so each job
            // needs its own reference; the same holds for the buffer below.
            shared.AddRef();
            job->sharedData = &shared;
            buffer->AddRef();
            job->instances = buffer;
            job->runStart = i;
            job->start = start;
            job->end = end;
            GeometryJobInstruction& instruction = instructions[m];
            instruction = GeometryJobInstruction();
            instruction.fence = fence;
            instruction.data = &job->header;
            instruction.vertexStride = sizeof(BillboardVertex);
            instruction.vertexCount = vertices * (end - start);
            instruction.indexCount = indices * (end - start);
        }
        DynamicVBOChunkHandle chunk;
        // From here on the jobs may run and free themselves, so the job blocks must not be touched
        // again.
        device.ScheduleDynamicVBOGeometryJobsInternal(&BillboardBatchJob, instructions, jobs, kPrimitiveTriangles, &chunk);
        device.PutGeometryJobFence(fence);

        // The sheet serves every run. Without the clear, an asset that has no images would be
        // drawn with the image array of the run before.
        sheet.Clear(true);
        SetAssetProperties(sheet, shared);
        device.SetShaderPropertiesCopied(sheet);
        DynamicVBO::DrawParams params;
        params.stride = sizeof(BillboardVertex);
        // Equals the sum over the job instructions, because the parts cover [0, n) without gap or
        // overlap.
        params.vertexCount = n * vertices;
        params.indexCount = n * indices;
        device.GetDynamicVBO().DrawChunk(chunk, channels, format->GetAvailableChannels(), declaration, &params, 1);
        totalVertices += uint64_t(n) * vertices;
        totalIndices += uint64_t(n) * indices;
        i = j;
    }
    // The totals cover the runs that were drawn, while the node count includes nodes that were
    // skipped.
    device.AddBatchStats(kGfxBatchDynamic, int(totalIndices / 3), int(totalVertices), int(multiple.count),
                         uint64_t((GetTimeSinceStartup() - startTime) * 1e9));
    // Drops the reference from Create. If jobs are still waiting, the last of them frees the
    // buffer; otherwise it goes here.
    buffer->Release();
}

// ---------------------------------------------------------------- node functions

void BillboardRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int)
{
    BillboardBatchManager* manager = BillboardBatchManager::Get();
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const BillboardRenderingData* data = static_cast<const BillboardRenderingData*>(node.rendererData);
    if (manager == nullptr || data == nullptr)
        return;
    // Set before DrawSingleBillboard, which then sets the asset's own properties.
    if (node.sharedData.customProperties != nullptr)
        GetGfxDevice().SetShaderPropertiesShared(*node.sharedData.customProperties);
    manager->DrawSingleBillboard(*data, channels);
}

void BillboardRenderer_RenderMultiple(const RenderNodeQueue& queue, const RenderMultipleData& multiple, const ChannelAssigns& channels)
{
    BillboardBatchManager* manager = BillboardBatchManager::Get();
    if (manager == nullptr || multiple.count == 0)
        return;
    // A group of one, or one that may not be batched, is drawn node by node below.
    if (multiple.allowDynamicBatching && multiple.count > 1)
    {
        manager->BatchBillboards(queue, multiple, channels);
        return;
    }
    GfxDevice& device = GetGfxDevice();
    for (uint32_t i = 0; i < multiple.count; ++i)
    {
        const uint32_t nodeIndex = uint32_t(multiple.items[i].nodeIndex);
        const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
        // Render sets no matrix itself, and the single vertices lie around the origin, so each
        // node's matrix has to be on the device before the call.
        device.SetWorldMatrixAndType(node.GetWorldMatrix(), TransformType(node.GetTransformType()));
        BillboardRenderer_Render(queue, nodeIndex, channels, multiple.items[i].subMeshIndex);
    }
}

// Gives back the node's reference to the geometry. The pointer is cleared so that a second call
// releases nothing; jobs still running hold their own references.
void BillboardRenderer_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    BillboardRenderingData* data = static_cast<BillboardRenderingData*>(node.rendererData);
    if (data != nullptr && data->sharedData != nullptr)
    {
        data->sharedData->Release();
        data->sharedData = nullptr;
    }
}

// ---------------------------------------------------------------- saved state

AutoBillboardShaderProps::AutoBillboardShaderProps(ShaderKeywordSet& keywordSet, BuiltinShaderParamValues& builtins)
    : m_Keywords(keywordSet), m_Builtins(builtins), m_KeywordWasEnabled(keywordSet.IsEnabled(FaceCameraPositionKeyword()))
{
    // Saved as normal, tangent, camera; the destructor puts them back by the same positions.
    // Saving here rather than in Apply means that a second Apply still returns to the state before
    // the first.
    m_Saved[0] = builtins.vectors[kBillboardNormalVector];
    m_Saved[1] = builtins.vectors[kBillboardTangentVector];
    m_Saved[2] = builtins.vectors[kBillboardCameraParamsVector];
}

// Puts the caller's state back when the scope ends. It works on the caller's own keyword set and
// values, so both have to outlive this object.
AutoBillboardShaderProps::~AutoBillboardShaderProps()
{
    // Without an Apply that took effect nothing was changed, so nothing is written back.
    if (!m_Applied)
        return;
    m_Builtins.vectors[kBillboardNormalVector] = m_Saved[0];
    m_Builtins.vectors[kBillboardTangentVector] = m_Saved[1];
    m_Builtins.vectors[kBillboardCameraParamsVector] = m_Saved[2];
    if (m_KeywordWasEnabled)
        m_Keywords.Enable(FaceCameraPositionKeyword());
    else
        m_Keywords.Disable(FaceCameraPositionKeyword());
}

void AutoBillboardShaderProps::Apply(bool faceCameraPosition, const Matrix4x4f& worldToCameraMatrix, const Vector3f& cameraPosition)
{
    if (BillboardBatchManager* manager = BillboardBatchManager::Get())
    {
        manager->SetBillboardShaderProps(m_Keywords, m_Builtins, faceCameraPosition, worldToCameraMatrix, cameraPosition);
        // Set only once values were written; with no manager the destructor leaves the state
        // alone.
        m_Applied = true;
    }
}
