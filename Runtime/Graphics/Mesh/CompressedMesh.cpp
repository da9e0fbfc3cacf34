/*
 * Quantises mesh attributes into bit streams and rebuilds a mesh from them. WriteBits and ReadBits
 * are the base on which the packed integer, float and quaternion vectors stand. Compress first
 * turns the vertices into one interleaved float stream, then fills one packed vector per
 * attribute, leaving out what can be derived again, such as the z of a normal or the last bone
 * weight. Decompress runs FindBrokenInvariant and the index and skin checks before its first write
 * to the mesh, and then undoes the packing in the same channel order. WalkSkin must stay in step
 * with the skin loop in Compress, since the skin stream carries no per-vertex counts.
 */
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Math/Quaternion.h"
#include <algorithm>
#include <cmath>
#include <vector>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // ReadBits returns a uint32_t, so no wider item can be read.
    const uint64_t kMaxBitSize = 32;

    // Rounds up to whole bytes: 3 items of 10 bits are 30 bits, so 4 bytes. The 64-bit product
    // cannot overflow for a 32-bit count and an 8-bit size.
    uint64_t BytesFor(uint64_t items, uint64_t bits) { return (items * bits + 7) / 8; }

    bool IsStreamConsistent(uint32_t items, uint8_t bits, size_t bytes)
    {
        // Extra bytes are accepted; only a stream too short for its items fails.
        return bits <= kMaxBitSize && bytes >= BytesFor(items, bits);
    }

    // Writes b bits of value at stream bit position.
    void WriteBits(uint8_t* data, uint64_t position, uint32_t value, int bits)
    {
        // Only ones are written, by OR, so the target bits must be zero beforehand; the pack
        // methods therefore zero their buffers. Writing 5 in 3 bits at position 6 sets bit 6 of
        // byte 0 and bit 0 of byte 1.
        for (int i = 0; i < bits; i++, position++)
            if (value & (1u << i))
                data[position >> 3] |= static_cast<uint8_t>(1u << (position & 7));
    }

    // Up to 32 bits from a window of at most five bytes; the window never
    // reaches past the stream (the callers checked its length).
    uint32_t ReadBits(const uint8_t* data, size_t size, uint64_t position, int bits)
    {
        // A stream of constant values has no bytes at all, so this must return before data is
        // touched.
        if (bits == 0)
            return 0;
        const size_t first = static_cast<size_t>(position >> 3);
        const int shift = static_cast<int>(position & 7);
        // Bytes touched by the value: 10 bits at position 13 start in byte 1 with shift 5, and (5
        // + 10 + 7) >> 3 gives 2 bytes.
        const size_t needed = static_cast<size_t>((shift + bits + 7) >> 3);
        // A shift of 7 plus 32 bits is 39 bits, more than a 32-bit window could hold.
        uint64_t window = 0;
        const size_t available = std::min(needed, size - first);
        for (size_t i = 0; i < available; i++)
            window |= uint64_t(data[first + i]) << (8 * i);
        const uint64_t mask = bits == 32 ? 0xFFFFFFFFull : ((uint64_t(1) << bits) - 1);
        return static_cast<uint32_t>((window >> shift) & mask);
    }

    // Takes two passes: the first finds the largest value and so the width shared by all items,
    // the second writes them.
    template<class T>
    void PackIntsImpl(PackedIntVector& v, const T* values, uint32_t count)
    {
        uint32_t largest = 0;
        for (uint32_t i = 0; i < count; i++)
            largest = std::max<uint32_t>(largest, values[i]);
        // __builtin_clz is undefined for 0, hence the separate case. A largest value of 5 has 29
        // leading zeros and gives 3 bits; a list of zeros takes 0 bits and no bytes.
        const int bits = largest == 0 ? 0 : 32 - __builtin_clz(largest);
        v.m_NumItems = count;
        v.m_BitSize = static_cast<uint8_t>(bits);
        v.m_Data.clear();
        v.m_Data.resize_initialized(static_cast<size_t>(BytesFor(count, bits)), 0);
        // The position is computed in 64 bits, as count times bits can pass 2^32.
        for (uint32_t i = 0; i < count; i++)
            WriteBits(v.m_Data.data(), uint64_t(i) * bits, values[i], bits);
    }
}

void PackedIntVector::PackInts(const uint32_t* values, uint32_t count) { PackIntsImpl(*this, values, count); }
void PackedIntVector::PackInts(const uint16_t* values, uint32_t count) { PackIntsImpl(*this, values, count); }

bool PackedIntVector::IsConsistent() const { return IsStreamConsistent(m_NumItems, m_BitSize, m_Data.size()); }
bool PackedFloatVector::IsConsistent() const { return IsStreamConsistent(m_NumItems, m_BitSize, m_Data.size()); }

void PackedIntVector::UnpackInts(uint32_t* out) const
{
    for (uint32_t i = 0; i < m_NumItems; i++)
        out[i] = ReadBits(m_Data.data(), m_Data.size(), uint64_t(i) * m_BitSize, m_BitSize);
}

void PackedIntVector::UnpackInts(uint16_t* out) const
{
    // A list packed from uint16_t is at most 16 bits wide, so the cast loses nothing for it.
    for (uint32_t i = 0; i < m_NumItems; i++)
        out[i] = static_cast<uint16_t>(ReadBits(m_Data.data(), m_Data.size(), uint64_t(i) * m_BitSize, m_BitSize));
}

void PackedFloatVector::PackFloats(const float* data, int itemsPerChunk, int chunkStride, int chunkCount, int bitSize, bool adjustBitSize)
{
    // The stride counts bytes while item counts floats, which lets one attribute be read in place
    // from interleaved vertices.
    auto at = [&](int chunk, int item) {
        return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(data) + size_t(chunk) * chunkStride)[item];
    };
    float minValue = std::numeric_limits<float>::infinity();
    float maxValue = -std::numeric_limits<float>::infinity();
    for (int c = 0; c < chunkCount; c++)
        for (int i = 0; i < itemsPerChunk; i++)
        {
            // The running value must stay the first argument: std::min and std::max return it when
            // the comparison with a NaN is false, so NaN does not enter the range.
            minValue = std::min(minValue, at(c, i));
            maxValue = std::max(maxValue, at(c, i));
        }
    // Without input the limits are still infinite; zeros give range 0 and an empty stream.
    if (chunkCount == 0 || itemsPerChunk == 0)
        minValue = maxValue = 0.0F;
    m_Range = maxValue - minValue;
    // Keeps the step size about the same whatever the range. With 10 bits asked for, a range of 5
    // adds 3 and gives 13 bits, while a range of 0.3 adds -1 and gives 9. Range 0 is skipped
    // because its logarithm is minus infinity.
    if (adjustBitSize && m_Range > 0.0F)
        bitSize += static_cast<int>(std::ceil(std::log2(m_Range)));
    // Ranges far below 1 or of 2^16 and more push the adjusted count outside
    // what the stream can hold: keep at least one bit and at most 32.
    bitSize = std::min(std::max(bitSize, 1), 32);
    // When the values are all equal, m_Start alone restores them and no bits are stored.
    const int bits = minValue == maxValue ? 0 : bitSize;
    m_Start = minValue;
    m_BitSize = static_cast<uint8_t>(bits);
    m_NumItems = static_cast<uint32_t>(itemsPerChunk * chunkCount);
    m_Data.clear();
    m_Data.resize_initialized(static_cast<size_t>(BytesFor(m_NumItems, bits)), 0);
    if (bits == 0)
        return;
    const float factor = m_Range != 0.0F ? 1.0F / m_Range : 0.0F;
    // Shifting a 32-bit 1 by 32 is undefined, so the full width has its own constant. It is kept
    // in double because float cannot hold 2^32 - 1 exactly.
    const double maxCode = bits == 32 ? 4294967295.0 : double((1u << bits) - 1);
    uint64_t position = 0;
    for (int c = 0; c < chunkCount; c++)
        for (int i = 0; i < itemsPerChunk; i++, position += bits)
        {
            // Maps the value to 0..1 of the range. The clamp below catches rounding that lands
            // just above 1, which would exceed the largest code. With start -1, range 2 and 8
            // bits, 0.25 gives t = 0.625 and code 159, which unpacks to about 0.247.
            float t = (at(c, i) - m_Start) * factor;
            t = std::min(std::max(t, 0.0F), 1.0F);
            // NaN (a slope may be) codes as 0 instead of an undefined conversion.
            const uint32_t code = SaturatingDoubleToInt<uint32_t>(t * maxCode + 0.5);
            WriteBits(m_Data.data(), position, code, bits);
        }
}

void PackedFloatVector::UnpackFloats(float* out, int itemsPerChunk, int chunkStride, int startItem, int chunkCount) const
{
    const int bits = m_BitSize;
    const double maxCode = bits == 32 ? 4294967295.0 : double((1u << bits) - 1);
    // With 0 bits maxCode is 0 and must not be divided by. The codes then read as 0, so each item
    // comes out as m_Start.
    const double scale = bits == 0 ? m_Range : m_Range / maxCode;
    if (chunkCount < 0)
        chunkCount = static_cast<int>(m_NumItems / itemsPerChunk);
    // startItem counts single floats, not chunks; Decompress uses it to step from one
    // texture-coordinate channel to the next.
    uint64_t position = uint64_t(startItem) * bits;
    for (int c = 0; c < chunkCount; c++)
    {
        float* chunk = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(out) + size_t(c) * chunkStride);
        // The sum is done in double because a 32-bit code does not fit the 24-bit precision of a
        // float.
        for (int i = 0; i < itemsPerChunk; i++, position += bits)
            chunk[i] = static_cast<float>(double(m_Start) + double(ReadBits(m_Data.data(), m_Data.size(), position, bits)) * scale);
    }
}

namespace
{
    // 3 flag bits plus 9 + 10 + 10 component bits make 32, so each quaternion starts on a byte
    // boundary.
    const int kQuatBytes = 4;
    const int kQuatFlagBits = 3;

    // The & 3 wraps round: when w (3) is largest, x (0) gets the 9 bits. Packing and unpacking
    // both take their widths from here and so cannot drift apart.
    int QuatComponentBits(int component, int largest) { return component == ((largest + 1) & 3) ? 9 : 10; }
}

void PackedQuatVector::PackQuats(const Quaternionf* quaternions, uint32_t count)
{
    m_NumItems = count;
    m_Data.clear();
    m_Data.resize_initialized(static_cast<size_t>(count) * kQuatBytes, 0);
    uint64_t position = 0;
    for (uint32_t q = 0; q < count; q++)
    {
        const Quaternionf& value = quaternions[q];
        int largest = 0;
        // The strict comparison keeps the lower index on a tie.
        for (int j = 1; j < 4; j++)
            if (std::fabs(value[j]) > std::fabs(value[largest]))
                largest = j;
        const uint32_t flags = static_cast<uint32_t>(largest) + (value[largest] < 0.0F ? 4u : 0u);
        // The flags go first because the reader must know the largest component before it can tell
        // the widths of the others.
        WriteBits(m_Data.data(), position, flags, kQuatFlagBits);
        position += kQuatFlagBits;
        for (int j = 0; j < 4; j++)
        {
            if (j == largest)
                continue;
            const int bits = QuatComponentBits(j, largest);
            // Maps -1..1 to 0..1 and clamps what an unnormalised input has beyond that. Unlike
            // PackFloats this adds no 0.5, so the code is cut rather than rounded: 0 in 10 bits
            // becomes 511, not 512.
            const float t = std::min(std::max((value[j] + 1.0F) * 0.5F, 0.0F), 1.0F);
            WriteBits(m_Data.data(), position, SaturatingFloatToInt<uint32_t>(t * float((1u << bits) - 1)), bits);
            position += bits;
        }
    }
}

void PackedQuatVector::UnpackQuats(Quaternionf* out) const
{
    uint64_t position = 0;
    for (uint32_t q = 0; q < m_NumItems; q++)
    {
        const uint32_t flags = ReadBits(m_Data.data(), m_Data.size(), position, kQuatFlagBits);
        position += kQuatFlagBits;
        // Two bits can only give 0 to 3, so damaged flags still name a valid component.
        const int largest = static_cast<int>(flags & 3);
        Quaternionf& value = out[q];
        float sum = 0.0F;
        for (int j = 0; j < 4; j++)
        {
            if (j == largest)
                continue;
            const int bits = QuatComponentBits(j, largest);
            const uint32_t code = ReadBits(m_Data.data(), m_Data.size(), position, bits);
            position += bits;
            // Inverse of the packing map: code 0 gives -1 and the highest code gives 1.
            value[j] = static_cast<float>(double(code) / (double((1u << bits) - 1) * 0.5) - 1.0);
            sum += value[j] * value[j];
        }
        // Codes near the ends can leave a sum just above 1: the square root
        // would be NaN, the largest component is then 0.
        const float rest = 1.0F - sum;
        value[largest] = rest > 0.0F ? std::sqrt(rest) : 0.0F;
        // The square root is never negative, so the sign has to come from the flag.
        if ((flags & 4) != 0)
            value[largest] = -value[largest];
    }
}

// In 32 bits a count of 0x40000000 times 4 would wrap to 0 and pass with no data; the 64-bit
// product prevents that.
bool PackedQuatVector::IsConsistent() const { return m_Data.size() >= static_cast<uint64_t>(m_NumItems) * kQuatBytes; }

CompressedMeshQuality CompressedMesh::GetQuality(int level)
{
    static const CompressedMeshQuality kQualities[4] = {{-1, -1, -1, -1}, {20, 8, 16, 8}, {16, 8, 10, 6}, {10, 6, 8, 4}};
    // A level outside 0 to 3 gets the level 0 row. From level 1 to 3 the bit counts stay equal or
    // fall.
    return kQualities[level >= 0 && level < 4 ? level : 0];
}

namespace
{
    // Every present channel as 32-bit floats in one stream (colour as four floats).
    void MakeFloatCopy(const VertexData& source, VertexData& out)
    {
        // Gives Compress a single stride and plain float pointers whatever formats the mesh uses.
        // Colour is forced to four components because m_FloatColors stores four per vertex.
        VertexChannelsLayout layout;
        for (int c = 0; c < kShaderChannelCount; c++)
        {
            const ChannelInfo& info = source.GetChannel(c);
            layout.channels[c] = {kChannelFormatFloat, static_cast<uint8_t>(c == kShaderChannelColor ? 4 : info.dimension)};
        }
        VertexData copy(source, source.GetChannelMask(), VertexLayouts::kVertexStreamsDefault, layout);
        out.Swap(copy);
    }
}

void CompressedMesh::Compress(const Mesh& mesh, const CompressedMeshQuality& quality)
{
    *this = CompressedMesh();
    VertexData data;
    MakeFloatCopy(mesh.GetVertexData(), data);
    const int n = static_cast<int>(data.GetVertexCount());
    const int stride = data.GetStream(0).stride;
    auto channelPtr = [&](int c) { return reinterpret_cast<const float*>(data.GetDataPtr() + data.GetChannelOffset(c)); };

    if (data.HasChannel(kShaderChannelVertex))
        m_Vertices.PackFloats(channelPtr(kShaderChannelVertex), 3, stride, n, quality.vertexBits, false);

    const dynamic_array<uint8_t>& indexBytes = mesh.GetIndexBuffer();
    // Indices are handled as 16-bit values. The copy is skipped when there are none, as both
    // pointers may then be null.
    std::vector<uint16_t> indices(indexBytes.size() / 2);
    if (!indices.empty())
        memcpy(indices.data(), indexBytes.data(), indices.size() * 2);
    m_Triangles.PackInts(indices.data(), static_cast<uint32_t>(indices.size()));

    std::vector<float> uv;
    // Channels are appended whole, one after another in ascending order, and Decompress relies on
    // that order to find where each begins.
    for (int c = kShaderChannelTexCoord0; c <= kShaderChannelTexCoord3; c++)
    {
        if (!data.HasChannel(c))
            continue;
        const int dim = data.GetChannel(c).dimension;
        // Each channel has four bits: 4 marks it present and the low two hold dimension - 1. Two
        // components in the first channel and three in the second give 0x65.
        m_UVInfo |= (4u | uint32_t(dim - 1)) << (4 * (c - kShaderChannelTexCoord0));
        const float* p = channelPtr(c);
        for (int v = 0; v < n; v++)
            for (int k = 0; k < dim; k++)
                uv.push_back(reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(p) + size_t(v) * stride)[k]);
    }
    // All channels form one chunk, so they share one start, range and bit size; the stride is
    // never used beyond chunk 0.
    if (!uv.empty())
        m_UV.PackFloats(uv.data(), static_cast<int>(uv.size()), 0, 1, quality.uvBits, true);

    // Stores x and y and only the sign of z, whose size follows from unit length. Tangents also
    // store the sign of w, giving two sign items per vertex in the order z, w. The stride of 8
    // below is one pair of floats.
    auto packDirections = [&](int channel, PackedFloatVector& xy, PackedIntVector& signs, bool withW) {
        std::vector<float> pairs;
        std::vector<uint32_t> s;
        const float* p = channelPtr(channel);
        for (int v = 0; v < n; v++)
        {
            const float* e = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(p) + size_t(v) * stride);
            pairs.push_back(e[0]);
            pairs.push_back(e[1]);
            s.push_back(e[2] > 0.0F ? 1 : 0);
            if (withW)
                s.push_back(e[3] > 0.0F ? 1 : 0);
        }
        xy.PackFloats(pairs.data(), 2, 8, n, quality.normalBits, false);
        signs.PackInts(s.data(), static_cast<uint32_t>(s.size()));
    };
    if (data.HasChannel(kShaderChannelNormal))
        packDirections(kShaderChannelNormal, m_Normals, m_NormalSigns, false);
    // Narrower tangents are left out, since packDirections reads a fourth component from each.
    if (data.HasChannel(kShaderChannelTangent) && data.GetChannel(kShaderChannelTangent).dimension >= 4)
        packDirections(kShaderChannelTangent, m_Tangents, m_TangentSigns, true);
    if (data.HasChannel(kShaderChannelColor))
        m_FloatColors.PackFloats(channelPtr(kShaderChannelColor), 4, stride, n, quality.colorBits, false);

    const dynamic_array<BoneInfluence, 16>& skin = mesh.GetSkinningData().m_Skin;
    // Skin data whose size does not match the vertex count is not stored.
    if (!skin.empty() && skin.size() == size_t(n))
    {
        std::vector<uint32_t> weights, bones;
        for (const BoneInfluence& b : skin)
        {
            // Index of the last weight that is not zero, or 0 when none is.
            const int used = b.weight[3] != 0 ? 3 : b.weight[2] != 0 ? 2 : b.weight[1] != 0 ? 1 : 0;
            uint32_t total = 0;
            int l = 0;
            // Weights are stored in units of 1/31. At most three are written, and the loop ends
            // early once they reach 31, which is also how the reader recognises the end of a
            // vertex.
            for (; l <= 2 && l <= used && total <= 30; l++)
            {
                const uint32_t code = SaturatingFloatToInt<uint32_t>(b.weight[l] * 31.0F);
                weights.push_back(code);
                bones.push_back(static_cast<uint32_t>(b.boneIndex[l]));
                total += code;
            }
            // The total is complete, so the remaining influences are dropped. A single weight of 1
            // stores just the code 31 and one bone.
            if (total > 30)
                continue;
            // A fourth influence stores only its bone, as its weight is what is missing to 31.
            // With fewer, the last weight takes up the rounding loss: 0.5, 0.3, 0.2 become 15, 9,
            // 6 and then 15, 9, 7, so the reader stops at the right place.
            if (used == 3)
                bones.push_back(static_cast<uint32_t>(b.boneIndex[3]));
            else
                weights.back() += 31 - total;
        }
        m_Weights.PackInts(weights.data(), static_cast<uint32_t>(weights.size()));
        m_BoneIndices.PackInts(bones.data(), static_cast<uint32_t>(bones.size()));
    }
}

namespace
{
    // Walks the skin stream; false when it runs out of weights or bones.
    template<class Visit>
    bool WalkSkin(const std::vector<uint32_t>& weights, const std::vector<uint32_t>& bones, uint32_t n, Visit visit)
    {
        // Two cursors are needed because a fourth influence takes a bone but no weight, so the
        // arrays advance at different rates.
        size_t w = 0, b = 0;
        for (uint32_t v = 0; v < n; v++)
        {
            uint32_t sum = 0;
            int slot = 0;
            for (;;)
            {
                if (slot == 3)
                {
                    if (b >= bones.size())
                        return false;
                    // Slot 3 is reached only while sum is below 31, so the subtraction cannot
                    // wrap. Codes 12, 9, 6 leave 4, a weight of 4/31.
                    visit(v, 3, (31 - sum) / 31.0, bones[b++]);
                    break;
                }
                if (w >= weights.size() || b >= bones.size())
                    return false;
                sum += weights[w];
                visit(v, slot, weights[w] / 31.0, bones[b]);
                w++;
                b++;
                slot++;
                // A sum of 31 ends the vertex; the next weight belongs to the following one.
                if (sum >= 31)
                    break;
            }
        }
        return true;
    }
}

const char* CompressedMesh::FindBrokenInvariant() const
{
    const PackedFloatVector* floats[] = {&m_Vertices, &m_UV, &m_Normals, &m_Tangents, &m_FloatColors};
    const PackedIntVector* ints[] = {&m_Weights, &m_NormalSigns, &m_TangentSigns, &m_BoneIndices, &m_Triangles};
    // Byte lengths are tested first, so the later tests only have to relate item counts to each
    // other.
    for (const PackedFloatVector* f : floats)
        if (!f->IsConsistent())
            return "packed floats shorter than their items";
    for (const PackedIntVector* i : ints)
        if (!i->IsConsistent())
            return "packed integers shorter than their items";
    if (m_Vertices.m_NumItems % 3 != 0)
        return "vertex items not a multiple of 3";
    // The vertex count is not stored; it is derived here, and the other attributes are measured
    // against it.
    const uint64_t n = m_Vertices.m_NumItems / 3;
    if (n > kMeshMaxVertexCount)
        return "more than 65535 vertices";
    // No items means the attribute is absent. For 100 vertices, normals need 200 floats and 100
    // signs, while tangents need 200 of each.
    if (m_Normals.m_NumItems != 0 && (m_Normals.m_NumItems != 2 * n || m_NormalSigns.m_NumItems != n))
        return "normal items do not match the vertices";
    if (m_Tangents.m_NumItems != 0 && (m_Tangents.m_NumItems != 2 * n || m_TangentSigns.m_NumItems != 2 * n))
        return "tangent items do not match the vertices";
    if (m_FloatColors.m_NumItems != 0 && m_FloatColors.m_NumItems != 4 * n)
        return "colour items do not match the vertices";
    uint64_t uvItems = 0;
    for (int c = 0; c < 4; c++)
        if ((m_UVInfo >> (4 * c)) & 4u)
            uvItems += n * (((m_UVInfo >> (4 * c)) & 3u) + 1);
    // Items without channel information count as at least one channel of two components.
    if (m_UVInfo == 0 && m_UV.m_NumItems != 0)
        uvItems = 2 * n;
    if (m_UV.m_NumItems < uvItems)
        return "texture-coordinate items fewer than the channels need";
    // A skin walk over n vertices takes at most three weights and four bones each.
    if (m_Weights.m_NumItems > 3 * n || m_BoneIndices.m_NumItems > 4 * n)
        return "more skin items than the vertices can use";
    // Streams of bit size 0 hold any count in no bytes; all-zero indices past
    // one triangle list over the largest mesh are no mesh anyone stores.
    if (m_Triangles.m_BitSize == 0 && m_Triangles.m_NumItems > 3u * kMeshMaxVertexCount)
        return "packed integers shorter than their items";
    return nullptr;
}

bool CompressedMesh::Decompress(Mesh& mesh) const
{
    // Nothing is sized from a count before the counts are checked.
    const char* broken = FindBrokenInvariant();
    std::vector<uint16_t> indices;
    std::vector<uint32_t> weights, bones;
    const uint32_t n = m_Vertices.m_NumItems / 3;
    if (broken == nullptr)
    {
        indices.resize(m_Triangles.m_NumItems);
        m_Triangles.UnpackInts(indices.data());
        // With no vertices the first index already fails.
        for (uint16_t index : indices)
            if (index >= n)
                broken = "index outside the vertices";
    }
    if (broken == nullptr && m_Weights.m_NumItems != 0)
    {
        weights.resize(m_Weights.m_NumItems);
        bones.resize(m_BoneIndices.m_NumItems);
        m_Weights.UnpackInts(weights.data());
        m_BoneIndices.UnpackInts(bones.data());
        // Bones are checked against the bind poses the mesh holds now, so these must be set before
        // Decompress is called.
        const size_t boneCount = mesh.GetSkinningData().m_BindPose.size();
        // A dry run with a visitor that does nothing. It proves the stream long enough, which is
        // why the second walk below ignores the result.
        if (!WalkSkin(weights, bones, n, [](uint32_t, int, double, uint32_t) {}))
            broken = "skin stream shorter than the vertices";
        else
            for (uint32_t bone : bones)
                if (bone >= boneCount)
                    broken = "bone index outside the bind poses";
    }
    // Last point of failure: the mesh has only been read so far, and the writes start after this
    // block.
    if (broken != nullptr)
    {
        KORVI_LOG_FORMATTED(kError, mesh.GetInstanceID(), "Corrupt compressed mesh (%s)", broken);
        return false;
    }

    mesh.SetIndexBuffer(indices.data(), static_cast<uint32_t>(indices.size()));

    VertexChannelsLayout layout = VertexLayouts::kVertexChannelsDefault;
    uint32_t channels = 0;
    if (m_Vertices.m_NumItems != 0)
        channels |= 1u << kShaderChannelVertex;
    if (m_Normals.m_NumItems != 0)
        channels |= 1u << kShaderChannelNormal;
    if (m_UVInfo != 0)
    {
        for (int c = 0; c < 4; c++)
        {
            const uint32_t info = (m_UVInfo >> (4 * c)) & 0xF;
            if (info & 4u)
            {
                channels |= 1u << (kShaderChannelTexCoord0 + c);
                layout.channels[kShaderChannelTexCoord0 + c] = {kChannelFormatFloat, static_cast<uint8_t>((info & 3u) + 1)};
            }
        }
    }
    else if (m_UV.m_NumItems != 0)
    {
        channels |= 1u << kShaderChannelTexCoord0;
        // Exactly four items per vertex mean a second channel; both keep the dimension of the
        // default layout.
        if (m_UV.m_NumItems == 4 * n)
            channels |= 1u << kShaderChannelTexCoord1;
    }
    if (m_Tangents.m_NumItems != 0)
        channels |= 1u << kShaderChannelTangent;
    // Colours within 0..1 go into bytes; a stored range that leaves it, say start 0.5 with range
    // 1, needs a float channel to survive.
    const bool floatColors = m_FloatColors.m_NumItems != 0 && (m_FloatColors.m_Start < 0.0F || m_FloatColors.m_Start + m_FloatColors.m_Range > 1.0F);
    if (m_FloatColors.m_NumItems != 0)
        channels |= 1u << kShaderChannelColor;
    if (floatColors)
        layout.channels[kShaderChannelColor] = {kChannelFormatFloat, 4};

    // The skin first, so the vertex layout sees a skinned mesh.
    MeshSkinningData& skinning = mesh.GetWritableSkinningData();
    // Cleared even when the record has no skin, so that an earlier one does not remain.
    skinning.m_Skin.clear();
    if (m_Weights.m_NumItems != 0)
    {
        skinning.m_Skin.resize_initialized(n);
        WalkSkin(weights, bones, n, [&](uint32_t v, int slot, double weight, uint32_t bone) {
            skinning.m_Skin[v].weight[slot] = static_cast<float>(weight);
            skinning.m_Skin[v].boneIndex[slot] = static_cast<int32_t>(bone);
        });
    }
    skinning.ClearSkinCache();

    VertexData& data = mesh.GetWritableVertexData();
    data.Resize(0, 0, kVertexChannelMaskAll, VertexLayouts::kVertexStreamsDefault, layout);
    data.Resize(n, channels, 0, mesh.CalculateStreamsLayout(), layout);

    // Gives the byte stride of the stream holding the channel, not the stream's number.
    auto streamOf = [&](int c) { return static_cast<int>(data.GetStream(data.GetChannel(c).stream).stride); };
    // A mesh of no vertices has no buffer: no channel offset is added to null.
    auto pointerOf = [&](int c) { return data.GetDataPtr() == nullptr ? nullptr : reinterpret_cast<float*>(data.GetDataPtr() + data.GetChannelOffset(c)); };
    if (channels & (1u << kShaderChannelVertex))
        m_Vertices.UnpackFloats(pointerOf(kShaderChannelVertex), 3, streamOf(kShaderChannelVertex), 0, static_cast<int>(n));
    // Runs through the shared stream in the order Compress wrote it: with 100 vertices and a first
    // channel of two components, the second starts at item 200.
    int uvItem = 0;
    for (int c = kShaderChannelTexCoord0; c <= kShaderChannelTexCoord3; c++)
    {
        if (!(channels & (1u << c)))
            continue;
        const int dim = data.GetChannel(c).dimension;
        m_UV.UnpackFloats(pointerOf(c), dim, streamOf(c), uvItem, static_cast<int>(n));
        uvItem += dim * static_cast<int>(n);
    }

    auto unpackDirections = [&](int channel, const PackedFloatVector& xy, const PackedIntVector& signs, bool withW) {
        std::vector<float> pairs(size_t(n) * 2);
        std::vector<uint32_t> s(signs.m_NumItems);
        xy.UnpackFloats(pairs.data(), 2, 8, 0, static_cast<int>(n));
        signs.UnpackInts(s.data());
        StrideIterator<float> out = data.MakeStrideIterator<float>(channel);
        for (uint32_t v = 0; v < n; v++, ++out)
        {
            float* e = &*out;
            float x = pairs[2 * v], y = pairs[2 * v + 1];
            // Recovers z from unit length: x = 0.6 and y = 0.64 leave 0.2304, so z is 0.48.
            const float zz = 1.0F - x * x - y * y;
            float z;
            if (zz >= 0.0F)
                z = std::sqrt(zz);
            else
            {
                // Quantised x and y can be slightly longer than 1. z is then 0 and the pair is
                // scaled back to unit length; 0.8 and 0.61 become about 0.795 and 0.606.
                z = 0.0F;
                const float length = std::sqrt(x * x + y * y);
                x /= length;
                y /= length;
            }
            // Tangent signs lie in pairs, z before w, so the index is doubled for them.
            const uint32_t zSign = withW ? s[2 * v] : s[v];
            if (zSign == 0)
                z = -z;
            e[0] = x;
            e[1] = y;
            e[2] = z;
            if (withW)
                e[3] = s[2 * v + 1] != 0 ? 1.0F : -1.0F;
        }
    };
    if (channels & (1u << kShaderChannelNormal))
        unpackDirections(kShaderChannelNormal, m_Normals, m_NormalSigns, false);
    if (channels & (1u << kShaderChannelTangent))
        unpackDirections(kShaderChannelTangent, m_Tangents, m_TangentSigns, true);
    if (channels & (1u << kShaderChannelColor))
    {
        if (floatColors)
            m_FloatColors.UnpackFloats(pointerOf(kShaderChannelColor), 4, streamOf(kShaderChannelColor), 0, static_cast<int>(n));
        else
        {
            // Byte colours need a detour: the floats are unpacked into a temporary array, 16 bytes
            // per colour, and converted one vertex at a time.
            std::vector<float> colors(size_t(n) * 4);
            m_FloatColors.UnpackFloats(colors.data(), 4, 16, 0, static_cast<int>(n));
            StrideIterator<ColorRGBA32> out = data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
            for (uint32_t v = 0; v < n; v++, ++out)
                *out = ColorRGBA32(NormalizedToByte(colors[4 * v]), NormalizedToByte(colors[4 * v + 1]),
                                   NormalizedToByte(colors[4 * v + 2]), NormalizedToByte(colors[4 * v + 3]));
        }
    }
    return true;
}
