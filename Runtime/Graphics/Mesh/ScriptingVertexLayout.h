#pragma once
// The scripting description of vertex layouts: per stream, one scripting
// vertex type per channel (0 none, 1-4 float × 1-4, 5 half × 2, 6 half × 4,
// 7 unsigned normalised bytes × 4), and its conversion to and from the
// native channel descriptions.
//
// Script layouts are outside data: every stream count and type is checked
// before it selects anything; a refused layout logs one error and leaves
// the outputs as far as they were filled (callers discard them).
#include <cstdint>
#include "Runtime/Graphics/Mesh/VertexData.h"

enum ScriptingVertexDataType
{
    kScriptingVertexNone = 0,
    kScriptingVertexFloat1 = 1,
    kScriptingVertexFloat2 = 2,
    kScriptingVertexFloat3 = 3,
    kScriptingVertexFloat4 = 4,
    kScriptingVertexHalf2 = 5,
    kScriptingVertexHalf4 = 6,
    kScriptingVertexUNorm8x4 = 7,
    kScriptingVertexTypeCount
};

struct ScriptingVertexDataLayout
{
    int32_t channels[kShaderChannelCount];
    ScriptingVertexDataLayout() { for (int c = 0; c < kShaderChannelCount; c++) channels[c] = kScriptingVertexNone; }
};

// (format 0, dimension 0) with "Unknown VertexDataType" for an unknown type.
ChannelFormatDimension ScriptingToNativeVertexDataType(int32_t type);
// 0 with "Format does not match a VertexDataType" for a combination that has none.
int32_t NativeToScriptingVertexDataType(ChannelFormatDimension formatDimension);

// streamCount layouts into stream channel masks (streamsOut, four) and
// channel formats (channelsOut, eight; only format and dimension are set);
// both must come zeroed. False with the message on 0 or more than 4
// streams, a channel in two streams, or a position that is not 3 or 4 floats.
bool ScriptingToNativeVertexLayout(const ScriptingVertexDataLayout* layouts, int streamCount, uint32_t* streamsOut,
    ChannelInfo* channelsOut);
// layoutsOut has four entries, zeroed by the caller.
void NativeToScriptingVertexLayout(const ChannelInfo* channels, ScriptingVertexDataLayout* layoutsOut, int& streamCountOut);
