#pragma once
// The layout of a vertex: per shader channel, which stream it is in, at
// which byte offset, its component format and dimension (0 when absent).
// 32 bytes; ordered bytewise so layouts can key ordered maps.
#include <cstdint>
#include <cstring>

struct ChannelInfo
{
    uint8_t stream = 0;
    uint8_t offset = 0;
    uint8_t format = 0;
    uint8_t dimension = 0;
    bool IsValid() const { return dimension != 0; }
};

struct VertexChannelsInfo
{
    enum { kChannelCount = 8 };
    ChannelInfo channels[kChannelCount];

    bool operator<(const VertexChannelsInfo& o) const { return memcmp(channels, o.channels, sizeof(channels)) < 0; }
    bool operator==(const VertexChannelsInfo& o) const { return memcmp(channels, o.channels, sizeof(channels)) == 0; }
};
static_assert(sizeof(VertexChannelsInfo) == 32, "a vertex layout is 32 bytes");
