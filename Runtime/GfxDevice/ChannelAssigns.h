#pragma once
// Which shader channel feeds each vertex component of a draw. The target
// mask has bit i for each bound component i (0-27), the source mask bit c for
// each shader channel c the program uses, bound or not.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

typedef int VertexComponent;   // 0-27, -1 none
enum { kVertexCompCount = 28 };

namespace Prismel { struct ParserBindChannels; }

class ChannelAssigns
{
public:
    ChannelAssigns();

    // The 28 component sources and both masks of parsed bindings.
    void FromParsedChannels(const Prismel::ParserBindChannels& parsed);

    // A component of -1 only records the channel as used.
    void Bind(ShaderChannel channel, VertexComponent component);
    void Unbind(VertexComponent component);
    void MergeWith(const ChannelAssigns& other);
    bool operator==(const ChannelAssigns& other) const;
    bool operator!=(const ChannelAssigns& other) const { return !(*this == other); }

    uint32_t GetTargetMap() const { return m_TargetMap; }
    uint32_t GetSourceMap() const { return m_SourceMap; }
    ShaderChannel GetSourceForTarget(VertexComponent component) const { return static_cast<ShaderChannel>(m_Channels[component]); }

private:
    uint32_t m_TargetMap;
    uint32_t m_SourceMap;
    int8_t m_Channels[kVertexCompCount];
};
