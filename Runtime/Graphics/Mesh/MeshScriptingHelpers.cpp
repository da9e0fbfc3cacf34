/*
 * Script calls on a mesh pass through here: the arguments are checked first, then the work is
 * handed to the mesh or to the shared vertex and blend-shape routines. The small check helpers
 * record an argument exception and give back the failing answer, so an entry point can return at
 * once. Reads fill a caller's array or a new managed one, and the allocating channel read goes
 * through the same extraction as the plain one. Blend-shape frames of all channels share one pair
 * of arrays, shapes and weights, and a channel is a run of neighbouring places in both. Adding a
 * frame keeps these runs unbroken, which is why only the last shape can grow.
 */
#include "Runtime/Graphics/Mesh/MeshScriptingHelpers.h"
#include <cstring>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace
{
    // Shared by the check helpers and the blend-shape calls; the tests compare these texts
    // exactly.
    const char* const kShapeIndexMessage = "Blend shape index out of range.";
    const char* const kFrameIndexMessage = "Blend shape frame index out of range.";

    // Bytes of one script element of the channel, 0 when the call does nothing.
    size_t ScriptElementSize(int channel, int type, int dimension)
    {
        // Colours are sized by type alone, so their dimension is ignored, even one outside 2 to 4.
        if (channel == kShaderChannelColor)
            return type != 0 ? sizeof(ColorRGBA32) : sizeof(ColorRGBAf);
        // For the other channels type plays no part: dimension 3 gives 12 bytes, dimension 5 gives
        // 0 and the callers treat that as nothing to do.
        if (dimension < 2 || dimension > 4)
            return 0;
        return sizeof(float) * size_t(dimension);
    }

    bool CheckChannel(int channel, ScriptingExceptionRecord& exception)
    {
        // Runs before the channel number is used as a shift count or to look up a channel; with
        // eight channels, 7 passes and 8 or -1 is refused.
        if (channel >= 0 && channel < kShaderChannelCount)
            return true;
        // Argument records the text and its result serves as the failing answer, here and in the
        // other check helpers.
        return exception.Argument("Invalid mesh channel %d.", channel);
    }

    bool CheckShape(const Mesh& mesh, int shape, ScriptingExceptionRecord& exception)
    {
        // The sign is tested first, so the cast to size_t sees no negative value.
        if (shape >= 0 && size_t(shape) < mesh.GetBlendShapeData().channels.size())
            return true;
        return exception.Argument("%s", kShapeIndexMessage);
    }

    // The frame's place in the shape arrays, or -1 after recording why not.
    int64_t FrameShapeIndex(const Mesh& mesh, int shape, int frame, ScriptingExceptionRecord& exception)
    {
        if (!CheckShape(mesh, shape, exception))
            return -1;
        const BlendShapeData& data = mesh.GetBlendShapeData();
        const BlendShapeChannel& channel = data.channels[shape];
        // frame counts within its own shape, so it is checked against that channel's frameCount
        // and not against the length of the shared arrays.
        if (frame < 0 || frame >= channel.frameCount)
        {
            exception.Argument("%s", kFrameIndexMessage);
            return -1;
        }
        // A channel's frames lie side by side in the shared arrays. If the first shape has two
        // frames, the second starts at frameIndex 2 and its frame 0 is place 2. The sum is made in
        // 64 bits so that it cannot overflow an int.
        const int64_t index = int64_t(channel.frameIndex) + frame;
        // Callers index either shapes or fullWeights with the result, so it must lie inside both.
        if (index < 0 || uint64_t(index) >= data.shapes.size() || uint64_t(index) >= data.fullWeights.size())
        {
            exception.Argument("%s", kFrameIndexMessage); // loading keeps ranges inside; never read past them
            return -1;
        }
        return index;
    }
}

void SetMeshComponentFromArrayFromScript(Mesh& mesh, InternalScriptingShaderChannel channel, InternalScriptingVertexChannelType type,
                                         int dimension, const void* array, int arrayLength, int count, ScriptingExceptionRecord& exception)
{
    if (!CheckChannel(channel, exception))
        return;
    // Vertices, normals and tangents go to setters with fixed element types, so their dimension
    // does not matter here. For texture coordinates a dimension outside 2 to 4 ends the call
    // quietly, with no exception.
    if (ScriptElementSize(channel, type, dimension) == 0 && channel != kShaderChannelVertex && channel != kShaderChannelNormal &&
        channel != kShaderChannelTangent)
        return;
    // With a null array the passed count is dropped, not checked: null with count 3 clears the
    // channel just as null with count 0 does.
    if (array == nullptr)
        count = 0;
    else if (count < 0 || count > arrayLength)
    {
        exception.Argument("The number of elements to set (%d) is outside the array of %d.", count, arrayLength);
        return;
    }
    switch (channel)
    {
        case kShaderChannelVertex: mesh.SetVertices(static_cast<const Vector3f*>(array), size_t(count)); break;
        case kShaderChannelNormal: mesh.SetNormals(static_cast<const Vector3f*>(array), size_t(count)); break;
        case kShaderChannelTangent: mesh.SetTangents(static_cast<const Vector4f*>(array), size_t(count)); break;
        case kShaderChannelColor:
            if (type != 0)
                mesh.SetColors(static_cast<const ColorRGBA32*>(array), size_t(count));
            else
                mesh.SetColors(static_cast<const ColorRGBAf*>(array), size_t(count));
            break;
        // The cases above take the other channels, so what is left is a texture coordinate set;
        // kShaderChannelTexCoord1 becomes set 1. Here dimension matters, as it tells SetUv how
        // many floats make up one element.
        default:
            mesh.SetUv(channel - kShaderChannelTexCoord0, static_cast<const float*>(array), dimension, size_t(count));
            break;
    }
}

// Makes no checks of its own. The caller must have checked the channel number and that the mesh
// has the channel, and out must have room for the whole vertex count.
void ExtractMeshComponentArray(const Mesh& mesh, int channel, int format, int dimension, void* out)
{
    VertexDataInfo destination;
    // Describes out as vertex data holding this one channel, so the general channel copy can do
    // the format conversion and the padding.
    destination.SetAsSingleChannel(out, mesh.GetVertexCount(), channel,
                                   MakeChannelFormatDimension(uint8_t(format), uint8_t(dimension)));
    // The mask has one bit set, so no other channel is copied; channel 4 gives 0x10.
    CopyVertexDataChannels(mesh.GetVertexCount(), 1u << channel, mesh.GetVertexData(), destination);
}

void ExtractMeshComponentFromScript(const Mesh& mesh, InternalScriptingShaderChannel channel, InternalScriptingVertexChannelType type,
                                    int dimension, void* array, int arrayLength, ScriptingExceptionRecord& exception)
{
    if (!CheckChannel(channel, exception))
        return;
    // Unlike the setter, this also turns away vertices, normals and tangents of an odd dimension,
    // because the copy below writes dimension floats for each vertex.
    if (ScriptElementSize(channel, type, dimension) == 0)
        return;
    // The negative test has to come before the cast: -1 as uint32_t is 4294967295 and would pass
    // as a large enough array.
    if (array == nullptr || arrayLength < 0 || uint32_t(arrayLength) < mesh.GetVertexCount())
    {
        exception.Argument("The array of %d elements cannot hold the mesh's %u vertices.", arrayLength, mesh.GetVertexCount());
        return;
    }
    // Colours leave before the channel test below and are converted by the mesh itself to the
    // element type asked for.
    if (channel == kShaderChannelColor)
    {
        if (type != 0)
            mesh.ExtractColorArray(static_cast<ColorRGBA32*>(array));
        else
            mesh.ExtractColorArray(static_cast<ColorRGBAf*>(array));
        return;
    }
    // A mesh without the channel is no error: the array keeps what it held.
    if (!mesh.GetVertexData().HasChannel(channel))
        return;
    ExtractMeshComponentArray(mesh, channel, kChannelFormatFloat, dimension, array);
}

ScriptingArrayPtr AllocExtractMeshComponentFromScript(const Mesh& mesh, InternalScriptingShaderChannel channel,
                                                      InternalScriptingVertexChannelType type, int dimension, ScriptingExceptionRecord& exception)
{
    if (!CheckChannel(channel, exception))
        return nullptr;
    const size_t elementSize = ScriptElementSize(channel, type, dimension);
    if (elementSize == 0)
        return nullptr;
    const CoreScriptingClasses& classes = GetCoreScriptingClasses();
    // The class must agree with elementSize, so both are chosen from the same channel, type and
    // dimension: dimension 3 means Vector3 and 12 bytes.
    ScriptingClassPtr klass;
    if (channel == kShaderChannelColor)
        klass = type != 0 ? classes.color32 : classes.color;
    else
        klass = dimension == 2 ? classes.vector2 : (dimension == 3 ? classes.vector3 : classes.vector4);
    if (klass == nullptr)
        return nullptr;
    const uint32_t n = mesh.GetVertexCount();
    ScriptingArrayPtr array = scripting_array_new(klass, int(elementSize), n);
    // A mesh without vertices gives an empty array, not null, and no pointer to its first element
    // is taken. The checks inside the extraction run again and pass, because n is the vertex
    // count.
    if (array != nullptr && n != 0)
        ExtractMeshComponentFromScript(mesh, channel, type, dimension, scripting_array_element_ptr(array, 0, int(elementSize)), int(n), exception);
    return array;
}

namespace
{
    // Copies the values bit for bit, as both element types are 32 bits wide. An empty list gives
    // an empty managed array.
    ScriptingArrayPtr NewIntArray(const dynamic_array<uint32_t>& values)
    {
        ScriptingArrayPtr array = scripting_array_new(mono_get_int32_class(), sizeof(int32_t), values.size());
        if (array != nullptr && !values.empty())
            memcpy(scripting_array_element_ptr(array, 0, sizeof(int32_t)), values.data(), values.size() * sizeof(int32_t));
        return array;
    }

    bool CheckSubMesh(const Mesh& mesh, int subMesh, bool allowAll, ScriptingExceptionRecord& exception)
    {
        // For a mesh of three sub-meshes 0 to 2 pass; -1 passes only when the caller has a meaning
        // for "all".
        if ((allowAll && subMesh == -1) || (subMesh >= 0 && uint32_t(subMesh) < mesh.GetSubMeshCount()))
            return true;
        return exception.Argument("Submesh index %d is out of bounds for a mesh of %u sub-meshes.", subMesh, mesh.GetSubMeshCount());
    }
}

ScriptingArrayPtr AllocExtractMeshIndicesFromScript(const Mesh& mesh, int subMesh, ScriptingExceptionRecord& exception)
{
    // Indices are read from one sub-mesh, so -1 raises here, while the triangle call below accepts
    // it.
    if (!CheckSubMesh(mesh, subMesh, false, exception))
        return nullptr;
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    mesh.GetIndices(indices, uint32_t(subMesh));
    return NewIntArray(indices);
}

ScriptingArrayPtr AllocExtractMeshTrianglesFromScript(const Mesh& mesh, int subMesh, ScriptingExceptionRecord& exception)
{
    if (!CheckSubMesh(mesh, subMesh, true, exception))
        return nullptr;
    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    // -1 must branch off before the cast to unsigned, which would make it a huge sub-mesh index.
    if (subMesh == -1)
        mesh.GetTriangles(triangles);
    else
        mesh.GetTriangles(triangles, uint32_t(subMesh));
    return NewIntArray(triangles);
}

void SetMeshIndicesFromScript(Mesh& mesh, int subMesh, int topology, const int32_t* array, int arrayLength, int count,
                              bool calculateBounds, ScriptingExceptionRecord& exception)
{
    // -1 is let through and dealt with further down, after count has been checked as well.
    if (subMesh < -1 || (subMesh >= 0 && uint32_t(subMesh) >= mesh.GetSubMeshCount()))
    {
        exception.Argument("Failed setting triangles. Submesh index is out of bounds.");
        return;
    }
    // A null array is accepted only with count 0. Unlike the channel setter, a null array with
    // another count is an error.
    if (count < 0 || (array == nullptr && count != 0) || count > arrayLength)
    {
        exception.Argument("The number of indices to set (%d) is outside the array of %d.", count, arrayLength);
        return;
    }
    if (subMesh == -1)
    {
        // This already changes the mesh, so it stands after both checks: a bad count with sub-mesh
        // -1 leaves the sub-meshes as they were.
        mesh.SetSubMeshCount(1, calculateBounds);
        subMesh = 0;
    }
    // The signed elements are passed on in place as unsigned ones of the same size.
    mesh.SetIndices(reinterpret_cast<const uint32_t*>(array), size_t(count), uint32_t(subMesh), topology, calculateBounds);
}

const char* GetBlendShapeNameFromScript(const Mesh& mesh, int shape, ScriptingExceptionRecord& exception)
{
    if (!CheckShape(mesh, shape, exception))
        return nullptr;
    // The pointer leads into the mesh's own name string, so it must be used or copied before the
    // blend shapes change.
    return mesh.GetBlendShapeData().channels[shape].name.c_str();
}

int GetBlendShapeFrameCountFromScript(const Mesh& mesh, int shape, ScriptingExceptionRecord& exception)
{
    if (!CheckShape(mesh, shape, exception))
        return 0;
    return mesh.GetBlendShapeData().channels[shape].frameCount;
}

float GetBlendShapeFrameWeightFromScript(const Mesh& mesh, int shape, int frame, ScriptingExceptionRecord& exception)
{
    const int64_t index = FrameShapeIndex(mesh, shape, frame, exception);
    // 0 can also be a stored weight; the exception record tells the two apart.
    return index < 0 ? 0.0F : mesh.GetBlendShapeData().fullWeights[size_t(index)];
}

void GetBlendShapeFrameVerticesFromScript(const Mesh& mesh, int shape, int frame, Vector3f* deltaVertices, int verticesLength,
                                          Vector3f* deltaNormals, int normalsLength, Vector3f* deltaTangents, int tangentsLength,
                                          ScriptingExceptionRecord& exception)
{
    const int64_t index = FrameShapeIndex(mesh, shape, frame, exception);
    if (index < 0)
        return;
    // Held in 64 bits so that a signed length and the unsigned count compare by value; a length of
    // -1 matches no vertex count.
    const int64_t n = mesh.GetVertexCount();
    if (deltaVertices == nullptr || verticesLength != n || (deltaNormals != nullptr && normalsLength != n) ||
        (deltaTangents != nullptr && tangentsLength != n))
    {
        exception.Argument("GetBlendShapeFrameVertices() output arrays size must match mesh vertex count");
        return;
    }
    const BlendShapeData& data = mesh.GetBlendShapeData();
    GetBlendShapeVertices(deltaVertices, deltaNormals, deltaTangents, data.vertices, data.shapes[size_t(index)], mesh.GetVertexCount());
}

void AddBlendShapeFrameFromScript(Mesh& mesh, const char* name, float weight, const Vector3f* deltaVertices, int verticesLength,
                                  const Vector3f* deltaNormals, int normalsLength, const Vector3f* deltaTangents, int tangentsLength,
                                  ScriptingExceptionRecord& exception)
{
    const int64_t n = mesh.GetVertexCount();
    if (deltaVertices == nullptr || verticesLength != n || (deltaNormals != nullptr && normalsLength != n) ||
        (deltaTangents != nullptr && tangentsLength != n))
    {
        exception.Argument("AddBlendShape() input arrays size must match mesh vertex count");
        return;
    }
    BlendShapeData& data = mesh.GetWritableBlendShapeData();
    int channelIndex, firstFrame, frameCount;
    if (data.channels.empty())
    {
        channelIndex = 0;
        firstFrame = 0;
        frameCount = 1;
    }
    else
    {
        // Three outcomes follow: an unknown name starts a new shape, the last shape's name adds a
        // frame to it, and an earlier shape's name is refused.
        const int found = GetChannelIndex(data, name);
        const int last = int(data.channels.size()) - 1;
        if (found == -1)
        {
            channelIndex = last + 1;
            // The new shape starts right behind the last one's frames: after a shape at frameIndex
            // 0 with two frames, it starts at 2.
            firstFrame = data.channels[last].frameIndex + data.channels[last].frameCount;
            frameCount = 1;
        }
        else if (found != last)
        {
            // A further frame of an earlier shape would fall on the first place of the shape after
            // it.
            exception.Argument("Blend shape name already exists");
            return;
        }
        else
        {
            channelIndex = last;
            firstFrame = data.channels[last].frameIndex;
            frameCount = data.channels[last].frameCount + 1;
            // frameCount already includes the new frame, hence the 2: with firstFrame 0 and one
            // frame present, frameCount is 2 and previous is 0.
            const int64_t previous = int64_t(firstFrame) + frameCount - 2;
            // Written as a negated "greater than" so that a NaN weight is refused along with equal
            // and smaller ones.
            if (previous >= 0 && uint64_t(previous) < data.fullWeights.size() && !(weight > data.fullWeights[size_t(previous)]))
            {
                exception.Argument("Blend shape frame weight must be greather than previous frame weight");
                return;
            }
        }
    }
    if (firstFrame < 0)
    {
        exception.Argument("%s", kShapeIndexMessage); // only damaged data gets here
        return;
    }
    // The last place of the shape's run: firstFrame 0 and frameCount 2 give place 1.
    const size_t frame = size_t(firstFrame) + size_t(frameCount) - 1;
    // The arrays only grow here. When they are already long enough, the existing place is reused.
    if (data.shapes.size() < frame + 1)
        data.shapes.resize_initialized(frame + 1, BlendShape());
    if (data.fullWeights.size() < frame + 1)
        data.fullWeights.resize_initialized(frame + 1, 0.0F);
    // A reused place may hold an older shape, so it is blanked before the deltas are stored.
    data.shapes[frame] = BlendShape();
    SetBlendShapeVertices(deltaVertices, deltaNormals, deltaTangents, data.vertices, data.shapes[frame], mesh.GetVertexCount());
    data.fullWeights[frame] = weight;
    // True only for a new shape, whose index is one past the end. The element reference below is
    // taken after this, since push_back may move the channels.
    if (size_t(channelIndex) == data.channels.size())
        data.channels.push_back(BlendShapeChannel());
    InitializeChannel(name, firstFrame, frameCount, data.channels[channelIndex]);
    // Comes last, when the shape, its weight and its channel all describe the new frame.
    mesh.SetChannelsDirty(0, false);
}
