#pragma once
// What the device's dynamic batcher can take: it transforms positions,
// normals and tangents as 32-bit floats and copies texture coordinates in
// whole words.
class VertexDataInfo;

// True when the vertex, normal and tangent channels, where present, are
// 32-bit float and the four texture-coordinate channels together take a
// multiple of 4 bytes.
bool IsVertexFormatCompatibleWithDynamicBatching(const VertexDataInfo& info);
