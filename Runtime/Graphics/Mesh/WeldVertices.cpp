/*
 * Merges vertices that agree in all compared channels and reports which vertices to keep and where
 * each old one went. The core function projects positions onto one direction and sorts by the
 * result, so a vertex is compared only with those whose key is close, not with all others. Groups
 * found in that order are then sorted by their lowest vertex index, so the output follows the
 * input's order and not the sort's. The second overload builds the channel list from a
 * VertexDataInfo, adds optional group ids as one more channel, and calls the first.
 */
#include "Runtime/Graphics/Mesh/WeldVertices.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    struct KeyedVertex
    {
        float key;
        uint32_t vertex;
        // Breaking ties by vertex index gives equal keys a fixed order, so std::sort, which is not
        // stable, still gives the same result on each run.
        bool operator<(const KeyedVertex& o) const { return key < o.key || (key == o.key && vertex < o.vertex); }
    };

    // lowest is the smallest vertex index taken in; number is the order of creation, which groupOf
    // refers to and which would be lost in the later sort.
    struct Group
    {
        uint32_t lowest;
        uint32_t number;
        bool operator<(const Group& o) const { return lowest < o.lowest || (lowest == o.lowest && number < o.number); }
    };

    // A direction no axis-aligned grid lines up with, so equal keys of
    // different points stay rare; the products are summed y, x, z.
    float SortKey(const float* p)
    {
        // The squares of the three factors sum to 1, so two keys can't differ by more than the
        // distance between their points, apart from rounding. The scan in WeldVertices depends on
        // this to stop early.
        float k = 0.5866002F * p[1];
        k += 0.5546361F * p[0];
        k += 0.5901517F * p[2];
        return k;
    }

    // Equal in every channel; unsupportedLogged keeps the message to once per weld.
    bool VerticesMatch(const WeldVerticesInput& input, uint32_t a, uint32_t b, bool& unsupportedLogged)
    {
        for (const WeldVerticesChannel& c : input.channels)
        {
            // Widened before multiplying, so a large index times the stride does not wrap at 32
            // bits.
            const uint8_t* pa = c.data + size_t(a) * c.stride;
            const uint8_t* pb = c.data + size_t(b) * c.stride;
            if (c.format == kChannelFormatFloat)
            {
                float sum = 0.0F;
                for (int k = 0; k < c.dimension; k++)
                {
                    float fa, fb;
                    memcpy(&fa, pa + 4 * k, 4);
                    memcpy(&fb, pb + 4 * k, 4);
                    const float d = fa - fb;
                    sum += d * d;
                }
                // The tolerance bounds the distance over all components of the channel, not each
                // one: with 0.1, differences of 0.08 and 0.08 give 0.0128 > 0.01 and don't match.
                // Written as a negation so that a NaN sum counts as different.
                if (!(sum <= c.tolerance * c.tolerance))
                    return false;
            }
            else if (c.format == kChannelFormatColor || c.format == kChannelFormatByte)
            {
                if (memcmp(pa, pb, c.dimension) != 0)
                    return false;
            }
            else if (!unsupportedLogged)
            {
                ErrorString("Unsupported channel type in WeldVertices");
                unsupportedLogged = true;
            }
        }
        return true;
    }
}

void WeldVertices(const WeldVerticesInput& input, WeldVerticesOutput& output)
{
    // On this return output is left as it was, so a caller can't take its contents as a result.
    if (input.channels.empty() || input.channels[0].format != kChannelFormatFloat || input.channels[0].dimension != 3)
    {
        ErrorString("WeldVertices expects float3 positions as first channel");
        return;
    }
    const uint32_t n = input.vertexCount;
    const WeldVerticesChannel& positions = input.channels[0];
    dynamic_array<KeyedVertex> sorted(kMemTempAlloc);
    sorted.resize_uninitialized(n);
    for (uint32_t v = 0; v < n; v++)
    {
        float p[3];
        memcpy(p, positions.data + size_t(v) * positions.stride, sizeof(p));
        sorted[v].key = SortKey(p);
        sorted[v].vertex = v;
    }
    std::sort(sorted.begin(), sorted.end());

    dynamic_array<uint8_t> marked(kMemTempAlloc);
    // Indexed by place in sorted, while groupOf is indexed by original vertex.
    marked.resize_initialized(n, 0);
    dynamic_array<uint32_t> groupOf(kMemTempAlloc);
    groupOf.resize_uninitialized(n);
    dynamic_array<Group> groups(kMemTempAlloc);
    bool unsupportedLogged = false;
    for (uint32_t j = 0; j < n; j++)
    {
        if (marked[j])
            continue;
        const uint32_t first = sorted[j].vertex;
        Group group = {first, uint32_t(groups.size())};
        groupOf[first] = group.number;
        marked[j] = 1;
        for (uint32_t k = j + 1; k < n && !(sorted[k].key - sorted[j].key > positions.tolerance); k++)
        {
            const uint32_t candidate = sorted[k].vertex;
            if (!VerticesMatch(input, first, candidate, unsupportedLogged))
                continue;
            groupOf[candidate] = group.number;
            group.lowest = std::min(group.lowest, candidate);
            marked[k] = 1;
        }
        groups.push_back(group);
    }

    std::sort(groups.begin(), groups.end());
    dynamic_array<uint32_t> outputOfGroup(kMemTempAlloc);
    outputOfGroup.resize_uninitialized(groups.size());
    output.vertices.resize_uninitialized(groups.size());
    for (size_t i = 0; i < groups.size(); i++)
    {
        // Turns the creation number into the place after sorting. If vertices 1 and 3 form group
        // 0, and 0 and 2 form group 1, sorting puts group 1 first; vertices becomes {0, 1} and
        // remap {0, 1, 0, 1}.
        outputOfGroup[groups[i].number] = uint32_t(i);
        output.vertices[i] = groups[i].lowest;
    }
    output.remap.resize_uninitialized(n);
    for (uint32_t v = 0; v < n; v++)
        output.remap[v] = outputOfGroup[groupOf[v]];
}

void WeldVertices(const VertexDataInfo& info, const dynamic_array<uint32_t>& groups, float tolerance, WeldVerticesOutput& output)
{
    WeldVerticesInput input;
    input.channels.reserve(kShaderChannelCount + 1);
    input.vertexCount = info.GetVertexCount();
    for (ShaderChannelIterator it; it.IsValid(); ++it)
    {
        if (!info.HasChannel(it.channel))
            continue;
        const ChannelInfo& c = info.GetChannel(it.channel);
        const StreamInfo& stream = info.GetStream(c.stream);
        WeldVerticesChannel channel;
        channel.format = c.format;
        channel.dimension = c.dimension;
        // Address of this channel in vertex 0; stepping by the stream's stride reaches the others.
        channel.data = info.GetDataPtr() + stream.offset + c.offset;
        channel.stride = stream.stride;
        channel.tolerance = tolerance;
        input.channels.push_back(channel);
    }
    // Group ids count only when there is one per vertex. They are compared as four raw bytes, so
    // vertices with different ids stay apart however close they lie.
    if (groups.size() == info.GetVertexCount())
    {
        WeldVerticesChannel channel;
        channel.format = kChannelFormatByte;
        channel.dimension = 4;
        channel.data = reinterpret_cast<const uint8_t*>(groups.data());
        channel.stride = 4;
        input.channels.push_back(channel);
    }
    WeldVertices(input, output);
}
