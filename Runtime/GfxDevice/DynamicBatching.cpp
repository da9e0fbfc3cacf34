/*
 * Builds the contents of a dynamic batch on the CPU by appending index and vertex ranges, moved
 * and transformed, to memory the caller provides. The size helpers and the writers share their
 * rules: GetTransformedIndexCount mirrors TransformIndices, and the stride query uses the same
 * layout builder as the per-vertex path of TransformVertices, so a chunk can be sized before it is
 * filled. TransformVertices first tries a strided kernel, which needs a particular source layout,
 * and otherwise goes vertex by vertex. Nothing here keeps state between calls, but joining strips
 * reads the index just before the destination, so meshes must be appended back to back.
 */
#include "Runtime/GfxDevice/DynamicBatching.h"
#include <cstring>
#include "Runtime/Graphics/Mesh/VertexBufferData.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Graphics/Mesh/TransformVertices.h"

bool IsVertexFormatCompatibleWithDynamicBatching(const VertexDataInfo& info)
{
    static const int kFloatChannels[] = {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTangent};
    for (int channel : kFloatChannels)
    {
        const ChannelInfo& c = info.GetChannel(channel);
        if (c.IsValid() && c.format != kChannelFormatFloat)
            return false;
    }
    // The sum is tested, not each channel: two channels of 6 bytes total 12 and pass, while a
    // single one of 6 fails. HasKernelLayout applies a similar multiple-of-4 rule to the bytes it
    // hands to the kernel.
    int texCoordBytes = 0;
    for (int channel = kShaderChannelTexCoord0; channel <= kShaderChannelTexCoord3; channel++)
        texCoordBytes += info.GetChannel(channel).GetElementSize();
    return (texCoordBytes % 4) == 0;
}

// The normalise flag adds no bit here, since it changes how normals are written and not which
// channels exist.
uint32_t GetTransformVerticesFillChannels(GfxTransformVerticesFlags flags)
{
    uint32_t channels = 0;
    if (flags & kTransformVerticesFillNormal)
        channels |= 1u << kShaderChannelNormal;
    if (flags & kTransformVerticesFillColor)
        channels |= 1u << kShaderChannelColor;
    if (flags & kTransformVerticesFillTexCoord0)
        channels |= 1u << kShaderChannelTexCoord0;
    if (flags & kTransformVerticesFillTangent)
        channels |= 1u << kShaderChannelTangent;
    return channels;
}

unsigned int GetTransformedIndexCount(unsigned int count, unsigned int vertexOffset, bool strip)
{
    if (count == 0)
        return 0;
    if (!strip)
        return count;
    // Two indices for the join and one to make an odd count even: count 5 at vertexOffset 4 gives
    // 5 + 2 + 1 = 8. This must change together with TransformIndices, or reserved and written
    // sizes drift apart.
    return count + (vertexOffset != 0 ? 2 : 0) + (count & 1);
}

unsigned int TransformIndices(uint16_t* dst, const void* src, unsigned int srcByteOffset, unsigned int count, unsigned int firstVertex,
    unsigned int vertexOffset, bool strip)
{
    if (count == 0)
        return 0;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(src) + srcByteOffset);
    // A negative move wraps modulo 65536 and still comes out right: from firstVertex 10 to
    // vertexOffset 0 delta is 65526, and index 12 becomes 65538, which is cut to 2.
    const uint16_t delta = static_cast<uint16_t>(vertexOffset - firstVertex);
    uint16_t* out = dst;
    // The join reads dst[-1], so dst must directly follow the previous strip's indices. At
    // vertexOffset 0 there is no earlier strip and that element is not touched.
    if (strip && vertexOffset != 0)
    {
        out[0] = dst[-1];
        out[1] = static_cast<uint16_t>(in[0] + delta);
        out += 2;
    }
    for (unsigned int i = 0; i < count; i++)
        out[i] = static_cast<uint16_t>(in[i] + delta);
    out += count;
    // Winding in a strip alternates with index position. Padding to an even length, together with
    // the two-index join, lets the next strip start at an even position.
    if (strip && (count & 1))
    {
        out[0] = out[-1];
        out++;
    }
    return static_cast<unsigned int>(out - dst);
}

namespace
{
    VertexChannelsLayout LayoutOf(const VertexBufferData& data)
    {
        VertexChannelsLayout layout;
        for (int c = 0; c < kShaderChannelCount; c++)
            layout.channels[c] = VertexChannelsLayout::Channel(data.channels[c].format, data.channels[c].dimension);
        return layout;
    }

    // The destination layout: mask's channels in their source formats, the
    // fills in the default ones, packed in channel order.
    uint32_t DestinationLayout(const VertexBufferData& data, unsigned int mask, GfxTransformVerticesFlags flags, ChannelInfo* out)
    {
        for (int c = 0; c < kShaderChannelCount; c++)
            out[c].Reset();
        // Position is laid out even when mask omits it. Removing the present channels from the
        // fills below means a channel the source supplies keeps its source format and is not laid
        // out as a fill.
        const uint32_t present = mask | (1u << kShaderChannelVertex);
        return BuildSingleStreamChannelInfo(present, LayoutOf(data),
            GetTransformVerticesFillChannels(flags) & ~present, VertexLayouts::kVertexChannelsDefault, out);
    }

    const uint8_t* SourceOf(const VertexBufferData& data, int channel, unsigned int vertex)
    {
        const ChannelInfo& c = data.channels[channel];
        const StreamInfo& s = data.streams[c.stream];
        // The vertex index is widened before the multiplication, so a large vertex times stride
        // does not wrap at 32 bits.
        return data.buffer + s.offset + c.offset + static_cast<size_t>(vertex) * s.stride;
    }

    Vector3f ReadVector3(const uint8_t* p)
    {
        Vector3f v;
        // Copying the bytes puts no alignment demand on the source address.
        memcpy(&v, p, sizeof(v));
        return v;
    }

    void FillChannel(uint8_t* p, const ChannelInfo& c, int channel)
    {
        // The byte pattern has to suit the format: all ones is opaque white in a byte colour, and
        // all zero bits are 0.0 in a float channel.
        memset(p, channel == kShaderChannelColor ? 0xFF : 0, c.GetElementSize());
    }

    // The strided kernels take position, normal and tangent in their packed
    // order and the other channels as contiguous words of one stream; which
    // kernel (or none) is the shared choice of TransformVerticesStridedKernel.
    bool HasKernelLayout(const VertexBufferData& data, unsigned int mask, int& extraBytes, const uint8_t*& extra, unsigned int firstVertex)
    {
        const ChannelInfo& position = data.channels[kShaderChannelVertex];
        const uint32_t stride = data.streams[position.stream].stride;
        extra = nullptr;
        extraBytes = 0;
        // Holds the distance from extra to the end of the last accepted channel. It is not read
        // before the first channel has set extra.
        int expected = -1;
        for (int c = kShaderChannelColor; c <= kShaderChannelTexCoord3; c++)
        {
            if (!(mask & (1u << c)))
                continue;
            const ChannelInfo& info = data.channels[c];
            // The caller passes one stride for both position and extras, so an extra channel in a
            // stream with another stride cannot be used.
            if (data.streams[info.stream].stride != stride)
                return false;
            // Comparing addresses at firstVertex is enough, because equal strides keep the
            // distances the same at later vertices. With a 4-byte colour at +24 and a uv at +28,
            // expected is 4 when the uv is checked, and the two form one run.
            const uint8_t* at = SourceOf(data, c, firstVertex);
            if (extra == nullptr)
                extra = at;
            else if (at != extra + expected)
                return false;
            expected = static_cast<int>(at - extra) + info.GetElementSize();
            extraBytes += info.GetElementSize();
        }
        if (extraBytes % 4 != 0)
            return false;
        // The normal has no free offset: it must start right behind the 12-byte position.
        if ((mask & (1u << kShaderChannelNormal)) &&
            SourceOf(data, kShaderChannelNormal, firstVertex) != SourceOf(data, kShaderChannelVertex, firstVertex) + 12)
            return false;
        if ((mask & (1u << kShaderChannelTangent)) && data.streams[data.channels[kShaderChannelTangent].stream].stride != stride)
            return false;
        // The kernels take the tangent as an offset from the position.
        if ((mask & (1u << kShaderChannelTangent)) && SourceOf(data, kShaderChannelTangent, firstVertex) < SourceOf(data, kShaderChannelVertex, firstVertex))
            return false;
        return true;
    }
}

uint32_t GetTransformedVertexStride(const VertexBufferData& data, unsigned int mask, GfxTransformVerticesFlags flags)
{
    ChannelInfo layout[kShaderChannelCount];
    return DestinationLayout(data, mask, flags, layout);
}

unsigned int TransformVertices(uint8_t* dst, const Matrix4x4f& matrix, const VertexBufferData& data, unsigned int firstVertex,
    unsigned int vertexCount, unsigned int mask, GfxTransformVerticesFlags flags)
{
    if (vertexCount == 0)
        return 0;
    // Clears bits beyond the last channel, so the tests and layout below see real channels.
    mask &= (1u << kShaderChannelCount) - 1;
    int extraBytes = 0;
    const uint8_t* extra = nullptr;
    if (HasKernelLayout(data, mask, extraBytes, extra, firstVertex))
    {
        const uint8_t* begin = SourceOf(data, kShaderChannelVertex, firstVertex);
        const int stride = data.streams[data.channels[kShaderChannelVertex].stream].stride;
        // An offset of -1 tells the kernel that the channel is absent.
        const int normalOffset = (mask & (1u << kShaderChannelNormal)) ? 12 : -1;
        const int tangentOffset = (mask & (1u << kShaderChannelTangent))
            ? static_cast<int>(SourceOf(data, kShaderChannelTangent, firstVertex) - begin) : -1;
        // A false result means no kernel took the job, and the loop below then writes the vertices
        // from the start of dst.
        if (TransformVerticesStridedKernel(dst, matrix, static_cast<int>(vertexCount), begin, normalOffset, tangentOffset, stride, extra,
                                           stride, extraBytes, flags))
            return vertexCount;
    }

    ChannelInfo layout[kShaderChannelCount];
    const uint32_t dstStride = DestinationLayout(data, mask, flags, layout);
    // A requested fill is dropped for a channel mask already has, so source data wins over the
    // default.
    const uint32_t fills = GetTransformVerticesFillChannels(flags) & ~mask;
    for (unsigned int v = 0; v < vertexCount; v++)
    {
        uint8_t* out = dst + static_cast<size_t>(v) * dstStride;
        const unsigned int source = firstVertex + v;
        for (int c = 0; c < kShaderChannelCount; c++)
        {
            const ChannelInfo& d = layout[c];
            if (!d.IsValid())
                continue;
            uint8_t* at = out + d.offset;
            if (fills & (1u << c))
            {
                FillChannel(at, d, c);
                continue;
            }
            const uint8_t* in = SourceOf(data, c, source);
            if (c == kShaderChannelVertex)
            {
                const Vector3f p = matrix.MultiplyPoint3(ReadVector3(in));
                memcpy(at, &p, sizeof(p));
            }
            else if (c == kShaderChannelNormal || c == kShaderChannelTangent)
            {
                Vector3f n = matrix.MultiplyVector3(ReadVector3(in));
                // A matrix that scales y by 2 turns normal (0, 2, 0) into (0, 4, 0), and this step
                // brings it to (0, 1, 0). Tangents are not renormalised.
                if (c == kShaderChannelNormal && (flags & kTransformVerticesNormalizeNormals))
                    n = NormalizeRobust(n);
                memcpy(at, &n, sizeof(n));
                if (c == kShaderChannelTangent)
                    memcpy(at + 12, in + 12, 4);   // the handedness stays
            }
            else
            {
                // The destination keeps the source format for these channels, so its element size
                // is also the number of bytes to read.
                memcpy(at, in, d.GetElementSize());
            }
        }
    }
    return vertexCount;
}

void TransformSprite(uint8_t*& vertexOut, uint16_t*& indexOut, unsigned int channelMask, const Matrix4x4f* matrix, const SpriteVertex* vertices,
    unsigned int vertexCount, const uint16_t* indices, unsigned int indexCount, ColorRGBA32 color, unsigned int indexOffset)
{
    const bool normal = (channelMask & (1u << kShaderChannelNormal)) != 0;
    const bool tangent = (channelMask & (1u << kShaderChannelTangent)) != 0;
    // The routine takes the input size in bytes, not vertices: 3 sprite vertices are passed as 60.
    // Its return value is the number of bytes written, which moves vertexOut. The matrix is
    // dereferenced without a test, so it must not be null.
    vertexOut += TransformSpriteVerticesNEON(vertexOut, *matrix, size_t(vertexCount) * sizeof(SpriteVertex), vertices, color, normal, tangent);
    if (indexOffset == 0)
    {
        memcpy(indexOut, indices, static_cast<size_t>(indexCount) * sizeof(uint16_t));
    }
    else
    {
        // The sum is cut to 16 bits, so indexOffset plus the largest index has to stay within
        // 65535.
        for (unsigned int i = 0; i < indexCount; i++)
            indexOut[i] = static_cast<uint16_t>(indices[i] + indexOffset);
    }
    indexOut += indexCount;
}
