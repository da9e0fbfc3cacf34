#pragma once
// The engine's render-state descriptions and the device state objects made
// from them. A device turns each distinct description into one object that
// lives as long as the device; every object starts with its description, so
// the engine can read it back. Descriptions are compared byte-wise: every
// byte, padding included, is initialised.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

enum { kColorWriteR = 8, kColorWriteG = 4, kColorWriteB = 2, kColorWriteA = 1, kColorWriteAll = 15 };
// BlendMode 0 Zero, 1 One, ...; CompareFunction 0 disabled, 1 never ... 8 always; StencilOp 0 keep ... 7 decrement-wrap.
enum { kBlendZero = 0, kBlendOne = 1 };
enum { kFuncDisabled = 0, kFuncAlways = 8 };

struct GfxBlendState
{
    uint32_t renderTargetWriteMask = kColorWriteAll;
    uint8_t srcBlend = kBlendOne;
    uint8_t dstBlend = kBlendZero;
    uint8_t srcBlendAlpha = kBlendOne;
    uint8_t dstBlendAlpha = kBlendZero;
    uint8_t blendOp = 0;
    uint8_t blendOpAlpha = 0;
    uint8_t alphaToMask = 0;
    uint8_t padding = 0;
};

struct GfxDepthState
{
    uint8_t depthWrite = 1;
    int8_t depthFunc = 4;   // less-or-equal
};

struct GfxStencilState
{
    uint8_t stencilEnable = 0;
    uint8_t readMask = 255;
    uint8_t writeMask = 255;
    uint8_t padding = 0;
    uint8_t stencilFuncFront = kFuncAlways;
    uint8_t stencilPassOpFront = 0;
    uint8_t stencilFailOpFront = 0;
    uint8_t stencilZFailOpFront = 0;
    uint8_t stencilFuncBack = kFuncAlways;
    uint8_t stencilPassOpBack = 0;
    uint8_t stencilFailOpBack = 0;
    uint8_t stencilZFailOpBack = 0;
};

struct GfxRasterState
{
    int32_t cullMode = kCullBack;
    int32_t depthBias = 0;
    float slopeScaledDepthBias = 0.0f;
};

struct DeviceBlendState { GfxBlendState sourceState; };
struct DeviceDepthState { GfxDepthState sourceState; };
struct DeviceStencilState { GfxStencilState sourceState; };
struct DeviceRasterState { GfxRasterState sourceState; uint32_t reserved = 0; };
