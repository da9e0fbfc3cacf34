// The device's immediate-mode and dynamic-batching operations.
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/DrawImmediate.h"

void GfxDevice::ImmediateShape(float x, float y, float z, float scale, ImmediateShapeType shape) { (void)x; (void)y; (void)z; (void)scale; (void)shape; }
void GfxDevice::ImmediateVertex(float x, float y, float z) { (void)x; (void)y; (void)z; }
void GfxDevice::ImmediateNormal(float x, float y, float z) { (void)x; (void)y; (void)z; }
void GfxDevice::ImmediateColor(float r, float g, float b, float a) { (void)r; (void)g; (void)b; (void)a; }
void GfxDevice::ImmediateTexCoordAll(float x, float y, float z) { (void)x; (void)y; (void)z; }
void GfxDevice::ImmediateTexCoord(int unit, float x, float y, float z) { (void)unit; (void)x; (void)y; (void)z; }
void GfxDevice::ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels) { (void)type; (void)channels; }
void GfxDevice::ImmediateEnd() {}

void GfxDevice::BeginDynamicBatching(const ChannelAssigns& shaderChannels, unsigned int availableChannels, unsigned int stride,
    VertexDeclaration* vertexDecl, unsigned int maxVertices, unsigned int maxIndices, GfxPrimitiveType topology)
{
    (void)shaderChannels; (void)availableChannels; (void)stride; (void)vertexDecl; (void)maxVertices; (void)maxIndices; (void)topology;
}

void GfxDevice::DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertices, unsigned int firstVertex,
    unsigned int vertexCount, const uint16_t* indices, unsigned int indexCount, GfxTransformVerticesFlags flags)
{
    (void)matrix; (void)vertices; (void)firstVertex; (void)vertexCount; (void)indices; (void)indexCount; (void)flags;
}

void GfxDevice::EndDynamicBatching(TransformType transformType) { (void)transformType; }
