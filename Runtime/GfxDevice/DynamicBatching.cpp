#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/Graphics/Mesh/VertexData.h"

bool IsVertexFormatCompatibleWithDynamicBatching(const VertexDataInfo& info)
{
    static const int kFloatChannels[] = {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTangent};
    for (int channel : kFloatChannels)
    {
        const ChannelInfo& c = info.GetChannel(channel);
        if (c.IsValid() && c.format != kChannelFormatFloat)
            return false;
    }
    int texCoordBytes = 0;
    for (int channel = kShaderChannelTexCoord0; channel <= kShaderChannelTexCoord3; channel++)
        texCoordBytes += info.GetChannel(channel).GetElementSize();
    return (texCoordBytes % 4) == 0;
}
