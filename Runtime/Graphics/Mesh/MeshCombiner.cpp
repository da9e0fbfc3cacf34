/*
 * Joins the geometry of several mesh instances into one destination mesh. CombineMeshes filters
 * the input and then runs a vertex pass followed by an index pass; the vertex pass picks one
 * layout that fits the valid instances, resizes the destination to it and fills it channel by
 * channel. The passes are tied together by order alone: each walks the instances in list order,
 * skips those IsCombineInstanceValid rejects and advances by the vertex count of instance.mesh, so
 * a vertex has the same position in each channel. The destination must not be one of the sources,
 * since it is cleared before the sources are read.
 */
#include "Runtime/Graphics/Mesh/MeshCombiner.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/NormalizeOrZero.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    const ProfilerInformation kProfileCombineVertices("CombineVertices");
    const ProfilerInformation kProfileCombineIndices("CombineIndices");
    // Scale in x and y, offset in z and w: uv * 1 + 0 leaves a coordinate unchanged. It is
    // compared exactly, so a value that differs at all counts as a request for a transform.
    const Vector4f kNoScaleOffset(1, 1, 0, 0);
    const char* const kTooManyVerticesMessage = "Combining meshes failed: the combined mesh would have more than 65535 vertices.";

    uint32_t Bit(int channel) { return 1u << channel; }

    void WarnAbout(const std::string& text, const Object* object)
    {
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kScriptingWarning, GetObjectInstanceID(object));
    }

    // Starts from instance.mesh and lets GetMeshForChannel put another mesh in its place for this
    // channel. Callers take their element count from instance.mesh, so a replacement has to have
    // the same number of vertices. The result is dereferenced, so instances are checked for
    // validity before this is called.
    const Mesh& MeshForChannel(const CombineInstance& instance, int channel)
    {
        const Mesh* mesh = instance.mesh;
        GetMeshForChannel(instance, channel, mesh);
        return *mesh;
    }

    bool InstanceHasChannel(const CombineInstance& instance, int channel)
    {
        return MeshForChannel(instance, channel).GetVertexData().HasChannel(channel);
    }

    // Applies the same filter as the combine passes, so the total equals the number of elements
    // they write. The sum is 64-bit so that many large meshes cannot wrap it back below the vertex
    // limit.
    uint64_t ValidVertexCount(const CombineInstances& instances)
    {
        uint64_t n = 0;
        for (const CombineInstance& instance : instances)
            if (IsCombineInstanceValid(instance))
                n += instance.mesh->GetVertexCount();
        return n;
    }

    // The source channel as floats of the given dimension: the stored
    // elements when they already are, else a converted copy in scratch.
    template<class T>
    StrideIterator<T> FloatChannel(const Mesh& mesh, int channel, uint8_t dimension, dynamic_array<uint8_t>& scratch)
    {
        const ChannelInfo& info = mesh.GetVertexData().GetChannel(channel);
        // The dimension must match exactly, because the caller's T is laid over the stored floats.
        // A half-float or wider channel takes the conversion below.
        if (info.format == kChannelFormatFloat && info.dimension == dimension)
            return mesh.GetVertexData().MakeStrideIterator<T>(channel);
        // The returned iterator points into scratch, so it holds only until the next call with the
        // same scratch; callers finish one instance before starting the next. 100 vertices of
        // dimension 2 need 100 * 2 * 4 = 800 bytes. The position and normal extractors write three
        // floats per vertex and the tangent one four, so dimension must be 3 or 4 to match.
        scratch.resize_initialized(size_t(mesh.GetVertexCount()) * dimension * sizeof(float), 0);
        float* out = reinterpret_cast<float*>(scratch.data());
        if (channel == kShaderChannelVertex)
            mesh.ExtractVertexArray(reinterpret_cast<Vector3f*>(out));
        else if (channel == kShaderChannelNormal)
            mesh.ExtractNormalArray(reinterpret_cast<Vector3f*>(out));
        else if (channel == kShaderChannelTangent)
            mesh.ExtractTangentArray(reinterpret_cast<Vector4f*>(out));
        else
            mesh.ExtractUvArray(channel - kShaderChannelTexCoord0, out, dimension);
        return StrideIterator<T>(out, sizeof(float) * dimension);
    }

    // What the combined mesh must hold to take in each valid instance: the union of their
    // channels, the widest texture coordinates and the sum of their bind poses. Position is in the
    // mask from the start.
    struct VertexLayout
    {
        uint32_t mask = Bit(kShaderChannelVertex);
        VertexChannelsLayout channels = VertexLayouts::kVertexChannelsDefault;
        bool skinned = false;
        uint32_t boneCount = 0;
    };

    VertexLayout ChooseLayout(const CombineInstances& instances)
    {
        VertexLayout layout;
        // Two components are the minimum; wider sources raise this below, and nothing lowers it.
        uint8_t uvDimension[4] = {2, 2, 2, 2};
        for (const CombineInstance& instance : instances)
        {
            if (!IsCombineInstanceValid(instance))
                continue;
            for (int c = 0; c < kShaderChannelCount; c++)
            {
                if (!InstanceHasChannel(instance, c))
                    continue;
                layout.mask |= Bit(c);
                if (c >= kShaderChannelTexCoord0 && c <= kShaderChannelTexCoord3)
                {
                    uint8_t& d = uvDimension[c - kShaderChannelTexCoord0];
                    d = std::max(d, MeshForChannel(instance, c).GetVertexData().GetChannel(c).dimension);
                }
            }
            // Lightmap coordinates are made from texture coordinate 0 when a
            // scale and offset asks for them and the mesh has none.
            const bool hasUv0 = InstanceHasChannel(instance, kShaderChannelTexCoord0);
            const uint8_t uv0Dimension = hasUv0 ? MeshForChannel(instance, kShaderChannelTexCoord0).GetVertexData().GetChannel(kShaderChannelTexCoord0).dimension : 0;
            // Without coordinate 0 there is nothing to derive from, so the request adds no
            // channel. The width of coordinate 0 is taken over too, so a derived channel loses no
            // components.
            if (hasUv0 && !InstanceHasChannel(instance, kShaderChannelTexCoord1) && instance.lightmapScaleOffset != kNoScaleOffset)
            {
                layout.mask |= Bit(kShaderChannelTexCoord1);
                uvDimension[1] = std::max(uvDimension[1], uv0Dimension);
            }
            if (hasUv0 && !InstanceHasChannel(instance, kShaderChannelTexCoord2) && instance.realtimeLightmapScaleOffset != kNoScaleOffset)
            {
                layout.mask |= Bit(kShaderChannelTexCoord2);
                uvDimension[2] = std::max(uvDimension[2], uv0Dimension);
            }
            const MeshSkinningData& skin = instance.mesh->GetSkinningData();
            // One instance with both bind poses and influences makes the whole result skinned.
            // Bind poses are counted even for an instance without influences, because CombineSkin
            // copies them regardless and needs the room.
            if (!skin.m_BindPose.empty() && !skin.m_Skin.empty())
                layout.skinned = true;
            layout.boneCount += uint32_t(skin.m_BindPose.size());
        }
        for (int k = 0; k < 4; k++)
        {
            // A running maximum makes each channel at least as wide as the one below it, because
            // CombineTexCoords may fill a channel from a lower one. Widths 3, 2, 2, 4 become 3, 3,
            // 3, 4.
            if (k > 0)
                uvDimension[k] = std::max(uvDimension[k], uvDimension[k - 1]);
            layout.channels.channels[kShaderChannelTexCoord0 + k] = VertexChannelsLayout::Channel(kChannelFormatFloat, uvDimension[k]);
        }
        return layout;
    }

    void CombinePositions(const CombineInstances& instances, Mesh& mesh, bool useMatrices, dynamic_array<uint8_t>& scratch)
    {
        StrideIterator<Vector3f> out = mesh.GetVertexData().MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        for (const CombineInstance& instance : instances)
        {
            if (!IsCombineInstanceValid(instance))
                continue;
            const Mesh& source = MeshForChannel(instance, kShaderChannelVertex);
            const int n = int(instance.mesh->GetVertexCount());
            StrideIterator<Vector3f> in = FloatChannel<Vector3f>(source, kShaderChannelVertex, 3, scratch);
            // Both strides are passed because source and destination elements may lie interleaved
            // with other channels. Without matrices the positions are copied as they are, in the
            // source's own space.
            if (useMatrices)
                TransformPoints3x4(instance.transform, &*in, in.GetStride(), &*out, out.GetStride(), n);
            else
                for (int i = 0; i < n; i++)
                    out[i] = in[i];
            out = out + n;
        }
    }

    void CombineNormals(const CombineInstances& instances, Mesh& mesh, bool useMatrices, dynamic_array<uint8_t>& scratch)
    {
        StrideIterator<Vector3f> out = mesh.GetVertexData().MakeStrideIterator<Vector3f>(kShaderChannelNormal);
        for (const CombineInstance& instance : instances)
        {
            if (!IsCombineInstanceValid(instance))
                continue;
            const int n = int(instance.mesh->GetVertexCount());
            if (!InstanceHasChannel(instance, kShaderChannelNormal))
            {
                // An instance without normals still has to fill its range, as the channel exists
                // for the whole mesh. The default is written as it stands and is not turned by the
                // instance's matrix.
                for (int i = 0; i < n; i++)
                    out[i] = Vector3f(0, 1, 0);
                out = out + n;
                continue;
            }
            StrideIterator<Vector3f> in = FloatChannel<Vector3f>(MeshForChannel(instance, kShaderChannelNormal), kShaderChannelNormal, 3, scratch);
            if (!useMatrices)
            {
                for (int i = 0; i < n; i++)
                    out[i] = in[i];
                out = out + n;
                continue;
            }
            const int type = ComputeTransformType(instance.transform, Vector3f::epsilon);
            Matrix3x3f m(instance.transform);
            if (type & kNonUniformScaleTransform)
            {
                // Under non-uniform scale the plain matrix would tilt normals off their surface;
                // the inverse transpose keeps them perpendicular. With scale (2, 1, 1), normal
                // (0.707, 0.707, 0) becomes (0.354, 0.707, 0), normalized (0.447, 0.894, 0), while
                // the surface direction (1, -1, 0) becomes (2, -1, 0): their dot product is still
                // 0.
                m.InvertTranspose();
                for (int i = 0; i < n; i++)
                    out[i] = NormalizeOrZero(m.MultiplyVector3(in[i]));
            }
            else
            {
                // Rotation keeps length and a uniform scale multiplies it evenly, so one division
                // undoes it: scale 2 gives the factor 0.5. No normalization takes place here, so a
                // source normal that was not unit length stays that way.
                const float scale = (type & kUniformScaleTransform) ? 1.0F / ComputeUniformScale(instance.transform) : 1.0F;
                for (int i = 0; i < n; i++)
                    out[i] = m.MultiplyVector3(in[i]) * scale;
            }
            out = out + n;
        }
    }

    void CombineTangents(const CombineInstances& instances, Mesh& mesh, bool useMatrices, dynamic_array<uint8_t>& scratch)
    {
        StrideIterator<Vector4f> out = mesh.GetVertexData().MakeStrideIterator<Vector4f>(kShaderChannelTangent);
        for (const CombineInstance& instance : instances)
        {
            if (!IsCombineInstanceValid(instance))
                continue;
            const int n = int(instance.mesh->GetVertexCount());
            if (!InstanceHasChannel(instance, kShaderChannelTangent))
            {
                for (int i = 0; i < n; i++)
                    out[i] = Vector4f(1, 0, 0, 1);
                out = out + n;
                continue;
            }
            StrideIterator<Vector4f> in = FloatChannel<Vector4f>(MeshForChannel(instance, kShaderChannelTangent), kShaderChannelTangent, 4, scratch);
            if (!useMatrices)
            {
                for (int i = 0; i < n; i++)
                    out[i] = in[i];
                out = out + n;
                continue;
            }
            const int type = ComputeTransformType(instance.transform, Vector3f::epsilon);
            // Tangents run along the surface and so follow the matrix itself, not the inverse
            // transpose that normals need.
            const Matrix3x3f m(instance.transform);
            const float scale = (type & kUniformScaleTransform) ? 1.0F / ComputeUniformScale(instance.transform) : 1.0F;
            for (int i = 0; i < n; i++)
            {
                Vector3f xyz = m.MultiplyVector3(Vector3f(in[i].x, in[i].y, in[i].z)) * scale;
                // Non-uniform scale stretches each direction by a different amount, so no shared
                // factor can restore the length and each tangent is normalized by itself.
                if (type & kNonUniformScaleTransform)
                    xyz = NormalizeOrZero(xyz);
                // The w component is a sign for the bitangent, not part of the direction, so it
                // passes through untransformed.
                out[i] = Vector4f(xyz.x, xyz.y, xyz.z, in[i].w);
            }
            out = out + n;
        }
    }

    void CombineTexCoords(const CombineInstances& instances, Mesh& mesh, int channel, dynamic_array<uint8_t>& scratch)
    {
        const VertexData& data = mesh.GetVertexData();
        const uint8_t dimension = data.GetChannel(channel).dimension;
        StrideIterator<float> out = data.MakeStrideIterator<float>(channel);
        for (const CombineInstance& instance : instances)
        {
            if (!IsCombineInstanceValid(instance))
                continue;
            const uint32_t n = instance.mesh->GetVertexCount();
            // The channel itself, else the nearest lower one the instance has.
            int from = channel;
            // The search stops below coordinate 0, which means the instance has no usable
            // coordinates and its range is zeroed. For channel 2, coordinate 1 is tried before
            // coordinate 0.
            while (from >= kShaderChannelTexCoord0 && !InstanceHasChannel(instance, from))
                from--;
            if (from >= kShaderChannelTexCoord0)
            {
                const Mesh& source = MeshForChannel(instance, from);
                const uint8_t sourceDimension = source.GetVertexData().GetChannel(from).dimension;
                // The source is read at its own width and padded with zeros: (0.5, 0.25) in a
                // channel of three becomes (0.5, 0.25, 0). ChooseLayout made the destination at
                // least as wide as its sources, so no component is cut off.
                const uint8_t copied = std::min(sourceDimension, dimension);
                StrideIterator<float> in = FloatChannel<float>(source, from, sourceDimension, scratch);
                for (uint32_t i = 0; i < n; i++)
                {
                    float* to = &out[i];
                    const float* value = &in[i];
                    for (uint8_t k = 0; k < dimension; k++)
                        to[k] = k < copied ? value[k] : 0.0F;
                }
            }
            else
                for (uint32_t i = 0; i < n; i++)
                    memset(&out[i], 0, sizeof(float) * dimension);
            const Vector4f& so = channel == kShaderChannelTexCoord1 ? instance.lightmapScaleOffset : instance.realtimeLightmapScaleOffset;
            // Applies to the instance's own coordinates and to ones borrowed from a lower channel
            // alike. With scale (0.25, 0.25) and offset (0.5, 0), uv (0.5, 0.5) becomes (0.625,
            // 0.125). The other channels also get a value in so, but this test keeps it from being
            // used.
            if ((channel == kShaderChannelTexCoord1 || channel == kShaderChannelTexCoord2) && dimension > 1 && so != kNoScaleOffset)
                for (uint32_t i = 0; i < n; i++)
                {
                    float* uv = &out[i];
                    uv[0] = uv[0] * so.x + so.z;
                    uv[1] = uv[1] * so.y + so.w;
                }
            out = out + n;
        }
    }

    void CombineColors(const CombineInstances& instances, Mesh& mesh, uint32_t vertexCount)
    {
        dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
        // ExtractColorArray writes tightly packed elements, while the destination may be
        // interleaved, so colours are gathered here first and then copied by stride. Leaving the
        // array uninitialized is fine because each valid instance fills its range, with opaque
        // white if it has no colours.
        colors.resize_uninitialized(vertexCount);
        uint32_t at = 0;
        for (const CombineInstance& instance : instances)
        {
            if (!IsCombineInstanceValid(instance))
                continue;
            const uint32_t n = instance.mesh->GetVertexCount();
            if (InstanceHasChannel(instance, kShaderChannelColor))
                MeshForChannel(instance, kShaderChannelColor).ExtractColorArray(colors.data() + at);
            else
                std::fill(colors.data() + at, colors.data() + at + n, ColorRGBA32(255, 255, 255, 255));
            at += n;
        }
        StrideIterator<ColorRGBA32> out = mesh.GetVertexData().MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
        for (uint32_t i = 0; i < vertexCount; i++)
            out[i] = colors[i];
        // The colours above were written unswizzled, in agreement with the flag the caller cleared
        // before the passes. The conversion has to come after the copy, or it would work on the
        // old contents.
        mesh.SwizzleVertexColorsIfNeeded(true);
    }

    // Expects the influence, bind pose and bone name arrays to have their final sizes already; it
    // writes by index and never grows them.
    void CombineSkin(const CombineInstances& instances, Mesh& mesh)
    {
        MeshSkinningData& skin = mesh.GetWritableSkinningData();
        dynamic_array<uint32_t>& hashes = mesh.GetWritableBoneNameHashes();
        uint32_t vertex = 0, bone = 0;
        bool rootSet = false;
        for (const CombineInstance& instance : instances)
        {
            if (!IsCombineInstanceValid(instance))
                continue;
            const Mesh& source = *instance.mesh;
            const MeshSkinningData& from = source.GetSkinningData();
            const uint32_t n = source.GetVertexCount();
            // A mesh has a single root bone, so the first valid instance decides it, even if that
            // instance is not skinned.
            if (!rootSet)
            {
                mesh.SetRootBoneNameHash(source.GetRootBoneNameHash());
                rootSet = true;
            }
            for (uint32_t i = 0; i < n; i++)
            {
                BoneInfluence influence;
                // Influences are used only when there is exactly one per vertex; otherwise the
                // vertices keep a default-constructed influence.
                if (from.m_Skin.size() == n)
                {
                    influence = from.m_Skin[i];
                    // Bone indices are local to their source, so they move up by the bind poses
                    // already placed. If the first instance has 3 poses, bone 2 of the second
                    // becomes bone 5.
                    for (int k = 0; k < 4; k++)
                        influence.boneIndex[k] += int32_t(bone);
                }
                skin.m_Skin[vertex + i] = influence;
            }
            const uint32_t poses = uint32_t(from.m_BindPose.size());
            // Hashes are matched to poses by position, which makes sense only when the counts
            // agree. Otherwise the poses get 0, so the hash array stays parallel to the bind
            // poses.
            const bool namedBones = source.GetBoneNameHashes().size() == poses;
            for (uint32_t p = 0; p < poses; p++)
            {
                skin.m_BindPose[bone + p] = from.m_BindPose[p];
                hashes[bone + p] = namedBones ? source.GetBoneNameHashes()[p] : 0;
            }
            vertex += n;
            bone += poses;
        }
    }
}

void CombineMeshVerticesForStaticBatching(const CombineInstances& instances, const core::string& name, Mesh& mesh, bool useMatrices)
{
    PROFILER_AUTO(kProfileCombineVertices, &mesh);
    const uint64_t total = ValidVertexCount(instances);
    // Tested before the mesh is touched, so a refused combine leaves its old contents in place.
    if (total > kMeshMaxVertexCount)
    {
        ErrorStringObject(kTooManyVerticesMessage, &mesh);
        return;
    }
    const uint32_t n = uint32_t(total);
    const VertexLayout layout = ChooseLayout(instances);

    mesh.Clear(false);
    if (layout.skinned)
    {
        MeshSkinningData& skin = mesh.GetWritableSkinningData();
        skin.m_Skin.resize_initialized(n, BoneInfluence());
        skin.m_BindPose.resize_initialized(layout.boneCount, Matrix4x4f::identity);
        mesh.GetWritableBoneNameHashes().resize_initialized(layout.boneCount, 0);
    }
    // The mask is passed as the forced channels too, so each is laid out in the chosen format even
    // if already present. The passes write plain floats through stride iterators and depend on
    // exactly these formats.
    mesh.ResizeVertices(n, layout.mask, layout.mask, layout.channels);
    mesh.SetName(name.c_str());
    mesh.SetVertexColorsSwizzled(false);

    dynamic_array<uint8_t> scratch(kMemTempAlloc);
    if (n != 0)
    {
        CombinePositions(instances, mesh, useMatrices, scratch);
        if (layout.mask & Bit(kShaderChannelNormal))
            CombineNormals(instances, mesh, useMatrices, scratch);
        if (layout.mask & Bit(kShaderChannelTangent))
            CombineTangents(instances, mesh, useMatrices, scratch);
        for (int c = kShaderChannelTexCoord0; c <= kShaderChannelTexCoord3; c++)
            if (layout.mask & Bit(c))
                CombineTexCoords(instances, mesh, c, scratch);
        if (layout.mask & Bit(kShaderChannelColor))
            CombineColors(instances, mesh, n);
        if (layout.skinned)
            CombineSkin(instances, mesh);
    }
    // The passes write through the const vertex data, which sets no dirty bit, so the change has
    // to be announced here for the next draw to upload it. Indices are reported unchanged because
    // the index pass sets its own.
    mesh.SetChannelsDirty(layout.mask, false);
}

void CombineMeshIndicesForStaticBatching(const CombineInstances& instances, Mesh& mesh, bool mergeSubMeshes, bool useVertexOffsets)
{
    PROFILER_AUTO(kProfileCombineIndices, &mesh);
    // Triangle-list counts: a strip or quad sub-mesh makes up to three
    // indices of each of its own.
    uint64_t capacity = 0;
    for (const CombineInstance& instance : instances)
    {
        if (!IsCombineInstanceValid(instance))
            continue;
        // Three times the index count is an upper bound: a strip of k indices gives at most k - 2
        // triangles, and a quad turns 4 indices into 6. It is worked out in 64 bits so the product
        // cannot wrap.
        const uint64_t part = std::max<uint64_t>(uint64_t(instance.mesh->GetSubMesh(uint32_t(instance.subMeshIndex)).indexCount) * 3,
                                                 instance.mesh->GetVertexCount());
        // Merged instances lie end to end in the buffer, so their parts add up; separate
        // sub-meshes reuse it one after another, so the largest part is enough. Parts of 300 and
        // 900 need 1200 or 900.
        capacity = mergeSubMeshes ? capacity + part : std::max(capacity, part);
    }
    dynamic_array<uint16_t> buffer(kMemTempAlloc);
    buffer.resize_uninitialized(size_t(capacity) + 1);
    dynamic_array<uint32_t> scratch(kMemTempAlloc);
    // Shared by the ExtractMeshIndices calls across instances, so they must run in the order in
    // which the vertices were laid down.
    uint32_t running = 0;
    if (mergeSubMeshes)
    {
        mesh.SetSubMeshCount(1, false);
        size_t count = 0;
        for (const CombineInstance& instance : instances)
            if (IsCombineInstanceValid(instance))
                count += ExtractMeshIndices(scratch, instance, useVertexOffsets, running, buffer.data() + count);
        mesh.SetIndicesComplex(buffer.data(), count, 0, kPrimitiveTriangles, kIndicesSource16Bit);
        return;
    }
    // One sub-mesh per list entry, including invalid ones, so that sub-mesh j belongs to instance
    // j. The loop below sets no indices for an invalid entry.
    mesh.SetSubMeshCount(uint32_t(instances.size()), false);
    for (size_t j = 0; j < instances.size(); j++)
    {
        if (!IsCombineInstanceValid(instances[j]))
            continue;
        const uint32_t count = ExtractMeshIndices(scratch, instances[j], useVertexOffsets, running, buffer.data());
        mesh.SetIndicesComplex(buffer.data(), count, uint32_t(j), kPrimitiveTriangles, kIndicesSource16Bit);
    }
}

void CombineMeshes(const CombineInstances& instances, Mesh& mesh, bool mergeSubMeshes, bool useMatrices)
{
    if (!mesh.CanAccessFromScript())
    {
        ErrorStringObject(Format("Cannot combine into mesh that does not allow access: %s", mesh.GetName()).c_str(), &mesh);
        return;
    }
    // Accepted instances are copied in input order, and later sub-mesh numbers follow this list,
    // not the input. If the second of three instances is skipped, the third becomes sub-mesh 1.
    CombineInstances kept(kMemTempAlloc);
    kept.reserve(instances.size());
    for (size_t i = 0; i < instances.size(); i++)
    {
        const CombineInstance& instance = instances[i];
        const Mesh* source = instance.mesh;
        if (source == nullptr)
        {
            WarnAbout(Format("Combine mesh instance %zu is null.", i), &mesh);
            continue;
        }
        // This stops the whole combine instead of skipping one instance, as the vertex pass would
        // clear the source before reading it. The destination has not been changed yet.
        if (source == &mesh)
        {
            ErrorStringObject(Format("Cannot combine into a mesh that is also in the CombineInstances input: %s", mesh.GetName()).c_str(), &mesh);
            return;
        }
        if (instance.subMeshIndex < 0 || uint32_t(instance.subMeshIndex) >= source->GetSubMeshCount())
        {
            WarnAbout(Format("Submesh index %d is invalid for mesh %s.", instance.subMeshIndex, source->GetName()), source);
            continue;
        }
        if (!source->CanAccessFromScript())
        {
            WarnAbout(Format("Cannot combine mesh that does not allow access: %s", source->GetName()), source);
            continue;
        }
        // An empty mesh adds nothing, so it is dropped without a warning.
        if (source->GetVertexCount() == 0)
            continue;
        if (!IsCombineInstanceValid(instance))
        {
            WarnAbout(Format("Cannot combine mesh: %s", source->GetName()), source);
            continue;
        }
        kept.push_back(instance);
    }
    // The vertex pass makes the same test but returns nothing to tell of a refusal. Testing here
    // keeps the index pass from replacing the indices of a mesh whose vertices were left as they
    // were.
    if (ValidVertexCount(kept) > kMeshMaxVertexCount)
    {
        ErrorStringObject(kTooManyVerticesMessage, &mesh);
        return;
    }
    // Vertices go first because the new indices refer to them and are checked against the mesh's
    // vertex count when they are set.
    CombineMeshVerticesForStaticBatching(kept, core::string(mesh.GetName()), mesh, useMatrices);
    CombineMeshIndicesForStaticBatching(kept, mesh, mergeSubMeshes, false);
    // The index pass resizes the sub-mesh list without updating bounds, so they are worked out
    // once here, when positions and indices are both final.
    mesh.RecalculateBounds();
    mesh.UpdateVertexFormat();
}
