/*
 * Translates vertex layouts between per-stream tables of script types and native channel records.
 * Towards native, each stream's table is walked channel by channel, every type becomes a packed
 * value with the format in its low byte and the dimension above it, and the position is judged at
 * the end. Towards script, each channel is packed again and written to the table of the stream it
 * names. No state is kept here: results go into the caller's arrays.
 */
#include "Runtime/Graphics/Mesh/ScriptingVertexLayout.h"
#include <algorithm>
#include "Runtime/Utilities/LogAssert.h"

ChannelFormatDimension ScriptingToNativeVertexDataType(int32_t type)
{
    switch (type)
    {
        case kScriptingVertexNone: return MakeChannelFormatDimension(0, 0);
        case kScriptingVertexFloat1: return MakeChannelFormatDimension(kChannelFormatFloat, 1);
        case kScriptingVertexFloat2: return MakeChannelFormatDimension(kChannelFormatFloat, 2);
        case kScriptingVertexFloat3: return MakeChannelFormatDimension(kChannelFormatFloat, 3);
        case kScriptingVertexFloat4: return MakeChannelFormatDimension(kChannelFormatFloat, 4);
        case kScriptingVertexHalf2: return MakeChannelFormatDimension(kChannelFormatFloat16, 2);
        case kScriptingVertexHalf4: return MakeChannelFormatDimension(kChannelFormatFloat16, 4);
        case kScriptingVertexUNorm8x4: return MakeChannelFormatDimension(kChannelFormatColor, 4);
        default:
            ErrorString("Unknown VertexDataType");
            return MakeChannelFormatDimension(0, 0);
    }
}

int32_t NativeToScriptingVertexDataType(ChannelFormatDimension formatDimension)
{
    const uint8_t format = static_cast<uint8_t>(formatDimension & 0xFF);
    const uint8_t dimension = static_cast<uint8_t>(formatDimension >> 8);
    // The script values for floats equal their component counts, so the dimension is the answer:
    // three floats give 3, kScriptingVertexFloat3. Dimension 0 gives none, without an error.
    if (format == kChannelFormatFloat && dimension <= 4)
        return dimension;
    if (format == kChannelFormatFloat16 && dimension == 2)
        return kScriptingVertexHalf2;
    if (format == kChannelFormatFloat16 && dimension == 4)
        return kScriptingVertexHalf4;
    if (format == kChannelFormatColor)
        return kScriptingVertexUNorm8x4;
    ErrorString("Format does not match a VertexDataType");
    return kScriptingVertexNone;
}

bool ScriptingToNativeVertexLayout(const ScriptingVertexDataLayout* layouts, int streamCount, uint32_t* streamsOut,
    ChannelInfo* channelsOut)
{
    if (streamCount < 1 || streamCount > kMaxVertexStreams)
    {
        ErrorString("Invalid number of vertex streams");
        return false;
    }
    for (int s = 0; s < streamCount; s++)
    {
        for (int c = 0; c < kShaderChannelCount; c++)
        {
            const int32_t type = layouts[s].channels[c];
            if (type == kScriptingVertexNone)
                continue;
            // A non-zero dimension marks a channel that an earlier stream has filled, which is why
            // the array must start zeroed.
            if (channelsOut[c].dimension != 0)
            {
                ErrorStringMsg("Channel was already defined in another vertex stream: %s", kShaderChannelNames[c]);
                return false;
            }
            const ChannelFormatDimension fd = ScriptingToNativeVertexDataType(type);
            // Bit c stands for channel c: a stream with channels 0 and 2 gets the mask 5.
            streamsOut[s] |= 1u << c;
            channelsOut[c].format = static_cast<uint8_t>(fd & 0xFF);
            channelsOut[c].dimension = static_cast<uint8_t>(fd >> 8);
        }
    }
    // Checked after the loops because any stream may carry the position. A layout without one
    // still has dimension 0 here and is refused.
    const ChannelInfo& position = channelsOut[kShaderChannelVertex];
    if (position.format != kChannelFormatFloat || (position.dimension != 3 && position.dimension != 4))
    {
        ErrorString("Vertex layout requires Float3 or Float4 positions");
        return false;
    }
    return true;
}

void NativeToScriptingVertexLayout(const ChannelInfo* channels, ScriptingVertexDataLayout* layoutsOut, int& streamCountOut)
{
    streamCountOut = 0;
    for (int c = 0; c < kShaderChannelCount; c++)
    {
        const ChannelInfo& info = channels[c];
        // Native descriptions name at most four streams; one that says more
        // is not ours to index with.
        if (!info.IsValid() || info.stream >= kMaxVertexStreams)
            continue;
        layoutsOut[info.stream].channels[c] = NativeToScriptingVertexDataType(MakeChannelFormatDimension(info.format, info.dimension));
        // This is the highest stream index plus one, not the number of streams in use: channels in
        // streams 0 and 2 give 3, and entry 1 stays as the caller left it. Without a usable
        // channel it stays 0.
        streamCountOut = std::max(streamCountOut, info.stream + 1);
    }
}
