#pragma once
// The GLES device's own render state: the de-duplicated state objects, the
// current ones, viewport, scissor and the few flags the state code keeps.
// One record, inside the device; g_DeviceStateGLES points at it. Render
// (or main) thread only.
#include <cstdint>
#include <cstring>
#include <set>
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ComputeBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/Math/Rect.h"

class ApiGLES;

enum { kMatrixDirtyWorld = 1, kMatrixDirtyView = 2, kMatrixDirtyProj = 4, kMatrixDirtyAll = 7 };

struct DeviceBlendStateGLES : DeviceBlendState
{
    uint16_t srcBlend, dstBlend, srcBlendAlpha, dstBlendAlpha;
    uint16_t colorEquation, alphaEquation;
    // Bit 0: a minimum or maximum operation; bit 1: an advanced equation.
    uint16_t flags;
};
enum { kBlendFlagMinMax = 1, kBlendFlagAdvanced = 2 };

struct DeviceDepthStateGLES : DeviceDepthState
{
    uint16_t depthFunc;
};

struct DeviceStencilStateGLES : DeviceStencilState
{
    uint16_t stencilFuncFront, stencilPassOpFront, stencilFailOpFront, stencilZFailOpFront;
    uint16_t stencilFuncBack, stencilPassOpBack, stencilFailOpBack, stencilZFailOpBack;
};

// Orders objects by the bytes of their description; an object's GL values
// follow from its description, so equal descriptions are equal objects.
template<typename T>
struct DescriptionLess
{
    bool operator()(const T& a, const T& b) const
    {
        return std::memcmp(&a.sourceState, &b.sourceState, sizeof(a.sourceState)) < 0;
    }
};

// What the device bound on one texture unit: name -1 and dimension 0 are
// unknown; sampler 4 is no built-in sampler object.
struct TextureUnitStateGLES
{
    uint32_t texture = 0xFFFFFFFFu;
    int sampler = 4;
    TextureDimension dimension = 0;
};

struct DeviceStateGLES
{
    enum { kMaxTextureUnits = 32, kBuiltinSamplerCount = 4 };

    ApiGLES* api = nullptr;
    uint32_t matrixDirtyFlags = kMatrixDirtyAll;

    const DeviceDepthStateGLES* depthState = nullptr;
    const DeviceStencilStateGLES* stencilState = nullptr;
    const DeviceBlendStateGLES* blendState = nullptr;
    const DeviceRasterState* rasterState = nullptr;
    // Node-based sets: an element's address stays valid for the device's life.
    std::set<DeviceDepthStateGLES, DescriptionLess<DeviceDepthStateGLES>> depthStates;
    std::set<DeviceStencilStateGLES, DescriptionLess<DeviceStencilStateGLES>> stencilStates;
    std::set<DeviceBlendStateGLES, DescriptionLess<DeviceBlendStateGLES>> blendStates;
    std::set<DeviceRasterState, DescriptionLess<DeviceRasterState>> rasterStates;
    const DeviceDepthStateGLES* noDepthState = nullptr;
    const DeviceBlendStateGLES* noColorWriteState = nullptr;

    RectInt viewport = RectInt(0, 0, 0, 0);
    RectInt scissor = RectInt(0, 0, 0, 0);
    int stencilRef = -1;
    bool backface = false;
    bool scissorEnabled = false;
    bool requestedSRGBWrite = false;
    int appliedSRGBWrite = -1;
    int targetHasNoSRGBSurface = -1;

    TextureUnitStateGLES textures[kMaxTextureUnits];
    int activeTextureUnit = -1;
    int textureUnitsInUse = 0;
    // Point/bilinear x clamp/repeat, made on first use.
    uint32_t builtinSamplers[kBuiltinSamplerCount] = {};

    ConstantBuffersGLES constantBuffers;

    MemoryBarrierStateGLES barriers;
    RandomWriteTargetGLES randomWriteTargets[kMaxRandomWriteTargetsGLES];
    int randomWriteTargetMax = -1;
};

extern DeviceStateGLES* g_DeviceStateGLES;

// What binding an index buffer does to the device state: the next draw
// re-uploads every built-in matrix.
inline void MarkMatricesForIndexBufferGLES()
{
    if (g_DeviceStateGLES != nullptr)
        g_DeviceStateGLES->matrixDirtyFlags |= kMatrixDirtyAll;
}
