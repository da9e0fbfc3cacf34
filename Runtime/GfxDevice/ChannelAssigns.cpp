/*
 * Maintains the component-to-channel table together with its two masks, so that Bind, Unbind and
 * merging keep the target mask in step with the table. FromParsedChannels replaces all three
 * wholesale.
 */
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include <cstring>
#include "Runtime/Shaders/ShaderParser/ParserShader.h"

ChannelAssigns::ChannelAssigns()
    : m_TargetMap(0)
    , m_SourceMap(0)
{
    memset(m_Channels, -1, sizeof(m_Channels));
}

void ChannelAssigns::Bind(ShaderChannel channel, VertexComponent component)
{
    if (component >= 0 && component < kVertexCompCount)
    {
        m_Channels[component] = static_cast<int8_t>(channel);
        m_TargetMap |= 1u << component;
    }
    if (static_cast<int>(channel) >= 0 && static_cast<int>(channel) < 32)
        m_SourceMap |= 1u << channel;
}

// The source bit stays, since another component may still read that channel. Resetting the entry
// to -1 lets operator== compare the whole table.
void ChannelAssigns::Unbind(VertexComponent component)
{
    if (component < 0 || component >= kVertexCompCount)
        return;
    m_TargetMap &= ~(1u << component);
    m_Channels[component] = -1;
}

void ChannelAssigns::MergeWith(const ChannelAssigns& other)
{
    // On a conflict the other object's binding wins. Channels it merely recorded as used are not
    // carried over.
    for (int i = 0; i < kVertexCompCount; i++)
        if (other.m_Channels[i] != -1)
            Bind(static_cast<ShaderChannel>(other.m_Channels[i]), i);
}

bool ChannelAssigns::operator==(const ChannelAssigns& other) const
{
    return m_SourceMap == other.m_SourceMap && m_TargetMap == other.m_TargetMap &&
        memcmp(m_Channels, other.m_Channels, sizeof(m_Channels)) == 0;
}

void ChannelAssigns::FromParsedChannels(const Prismel::ParserBindChannels& parsed)
{
    for (int c = 0; c < kVertexCompCount; c++)
        m_Channels[c] = static_cast<int8_t>(parsed.sources[c]);
    m_TargetMap = parsed.targetMask;
    m_SourceMap = parsed.sourceMask;
}
