/*
 * Turns blend, depth, stencil and raster descriptions into shared objects and issues the GL calls
 * that lead from the current object to the next. The Create functions insert into one container
 * per kind in DeviceStateGLES, so equal descriptions give the same pointer, and the Update and Add
 * functions copy a description, change it and go back through Create. The Apply functions compare
 * the requested pointer with the recorded one, store the new one and send the differences, so the
 * record has to match what GL holds. InitCommonState must run before InvalidatePipelineStates,
 * which applies the default depth object made there.
 */
#include "Runtime/GfxDevice/opengles/RenderStatesGLES.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GLEnumsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Math/FloatConversion.h"

// ClearCurrentFramebuffer reads this because it takes no state argument, and accepts null. The
// render surface code passes it on by reference, so it must be set before a surface gets texture
// storage.
DeviceStateGLES* g_DeviceStateGLES = nullptr;

namespace
{
    // One and zero for colour and alpha give src * 1 + dst * 0, a plain overwrite, so GL blending
    // can be switched off. All four factors must match: a different alpha pair alone keeps
    // blending on.
    bool IsBlendOff(const GfxBlendState& d)
    {
        return d.srcBlend == kBlendOne && d.dstBlend == kBlendZero && d.srcBlendAlpha == kBlendOne && d.dstBlendAlpha == kBlendZero;
    }

    // Takes the engine's blendOp number from the description, not the translated GL enum.
    bool IsMinMax(int op) { return op == 3 || op == 4; }
    // Both ends count: 21 and 35 are advanced, 20 and 36 are not.
    bool IsAdvanced(int op) { return op >= 21 && op <= 35; }
}

namespace gles
{
// When an equal object exists, insert returns that one and the copy built here is dropped. Callers
// keep the returned address and compare by it, so the container must hold its elements at fixed
// addresses and an object must not change once inserted.
const DeviceBlendStateGLES* CreateBlendState(DeviceStateGLES& state, const GfxBlendState& d)
{
    DeviceBlendStateGLES object = DeviceBlendStateGLES();
    object.sourceState = d;
    object.srcBlend = static_cast<uint16_t>(TranslateGLES::BlendFactor(d.srcBlend));
    object.dstBlend = static_cast<uint16_t>(TranslateGLES::BlendFactor(d.dstBlend));
    object.srcBlendAlpha = static_cast<uint16_t>(TranslateGLES::BlendFactor(d.srcBlendAlpha));
    object.dstBlendAlpha = static_cast<uint16_t>(TranslateGLES::BlendFactor(d.dstBlendAlpha));
    object.colorEquation = static_cast<uint16_t>(TranslateGLES::BlendEquation(d.blendOp));
    object.alphaEquation = static_cast<uint16_t>(TranslateGLES::BlendEquation(d.blendOpAlpha));
    // One matching op is enough: a min/max op in alpha alone marks the whole object. Whether the
    // GPU supports it is decided in ApplyBlendState, not here.
    object.flags = 0;
    if (IsMinMax(d.blendOp) || IsMinMax(d.blendOpAlpha))
        object.flags |= kBlendFlagMinMax;
    if (IsAdvanced(d.blendOp) || IsAdvanced(d.blendOpAlpha))
        object.flags |= kBlendFlagAdvanced;
    return &*state.blendStates.insert(object).first;
}

const DeviceDepthStateGLES* CreateDepthState(DeviceStateGLES& state, GfxDepthState d)
{
    DeviceDepthStateGLES object = DeviceDepthStateGLES();
    object.sourceState = d;
    // The engine's value stays in sourceState beside the translated one, because ApplyDepthState
    // has to recognise kFuncDisabled, which switches the test off instead of choosing a
    // comparison.
    object.depthFunc = static_cast<uint16_t>(TranslateGLES::Func(d.depthFunc));
    return &*state.depthStates.insert(object).first;
}

const DeviceStencilStateGLES* CreateStencilState(DeviceStateGLES& state, const GfxStencilState& d)
{
    DeviceStencilStateGLES object = DeviceStencilStateGLES();
    object.sourceState = d;
    object.stencilFuncFront = static_cast<uint16_t>(TranslateGLES::Func(d.stencilFuncFront));
    object.stencilPassOpFront = static_cast<uint16_t>(TranslateGLES::StencilOperation(d.stencilPassOpFront));
    object.stencilFailOpFront = static_cast<uint16_t>(TranslateGLES::StencilOperation(d.stencilFailOpFront));
    object.stencilZFailOpFront = static_cast<uint16_t>(TranslateGLES::StencilOperation(d.stencilZFailOpFront));
    object.stencilFuncBack = static_cast<uint16_t>(TranslateGLES::Func(d.stencilFuncBack));
    object.stencilPassOpBack = static_cast<uint16_t>(TranslateGLES::StencilOperation(d.stencilPassOpBack));
    object.stencilFailOpBack = static_cast<uint16_t>(TranslateGLES::StencilOperation(d.stencilFailOpBack));
    object.stencilZFailOpBack = static_cast<uint16_t>(TranslateGLES::StencilOperation(d.stencilZFailOpBack));
    return &*state.stencilStates.insert(object).first;
}

const DeviceRasterState* CreateRasterState(DeviceStateGLES& state, const GfxRasterState& d)
{
    DeviceRasterState object;
    object.sourceState = d;
    // The object is declared without value-initialisation, unlike the other three kinds, so this
    // field is set by hand.
    object.reserved = 0;
    return &*state.rasterStates.insert(object).first;
}

const DeviceBlendStateGLES* UpdateColorMask(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, uint32_t mask)
{
    // With no base and nothing current the result is null, which ApplyBlendState ignores, so the
    // two can be chained before any state was applied.
    if (blend == nullptr)
        blend = state.blendState;
    if (blend == nullptr || blend->sourceState.renderTargetWriteMask == mask)
        return blend;
    GfxBlendState d = blend->sourceState;
    d.renderTargetWriteMask = mask;
    return CreateBlendState(state, d);
}

const DeviceDepthStateGLES* UpdateDepthTest(DeviceStateGLES& state, const DeviceDepthStateGLES* depth, bool write)
{
    if (depth == nullptr)
        depth = state.depthState;
    // The stored flag is reduced to a bool first, so any nonzero depthWrite counts as equal to
    // true and makes no new object.
    if (depth == nullptr || (depth->sourceState.depthWrite != 0) == write)
        return depth;
    GfxDepthState d = depth->sourceState;
    d.depthWrite = write;
    return CreateDepthState(state, d);
}

const DeviceStencilStateGLES* UpdateStencilMask(DeviceStateGLES& state, const DeviceStencilStateGLES* stencil, uint8_t writeMask)
{
    if (stencil == nullptr)
        stencil = state.stencilState;
    if (stencil == nullptr || stencil->sourceState.writeMask == writeMask)
        return stencil;
    GfxStencilState d = stencil->sourceState;
    d.writeMask = writeMask;
    return CreateStencilState(state, d);
}

const DeviceRasterState* AddForceCullMode(DeviceStateGLES& state, const DeviceRasterState* raster, CullMode cullMode)
{
    if (raster == nullptr)
        raster = state.rasterState;
    if (raster == nullptr || raster->sourceState.cullMode == cullMode)
        return raster;
    GfxRasterState d = raster->sourceState;
    d.cullMode = cullMode;
    return CreateRasterState(state, d);
}

// Adds to the bias the base already has rather than replacing it, so feeding a result back in adds
// the bias twice. ApplyRasterState records the biased object as current, so a null base here may
// already include a global bias.
const DeviceRasterState* AddDepthBias(DeviceStateGLES& state, const DeviceRasterState* raster, float bias, float slope)
{
    if (raster == nullptr)
        raster = state.rasterState;
    if (raster == nullptr || (bias == 0.0f && slope == 0.0f))
        return raster;
    GfxRasterState d = raster->sourceState;
    // Material and script values: saturate rather than overflow.
    d.depthBias = SaturatingFloatToInt<int32_t>(static_cast<float>(d.depthBias) + bias);
    d.slopeScaledDepthBias = d.slopeScaledDepthBias + slope;
    // Truncation can swallow a small bias: depthBias 0 plus 0.4 gives 0 again, and with an
    // unchanged slope the base is returned instead of a lookup for an equal description.
    if (d.depthBias == raster->sourceState.depthBias && d.slopeScaledDepthBias == raster->sourceState.slopeScaledDepthBias)
        return raster;
    return CreateRasterState(state, d);
}

void ApplyBlendState(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, bool colourSurfaceNoWrite)
{
    if (blend == nullptr)
        return;
    // Both substitutions come before the pointer comparison, so the record holds the object really
    // used. An object whose own mask is 0 is swapped for the shared no-colour object, which may
    // work through blend factors instead of the mask.
    if (colourSurfaceNoWrite)
        blend = UpdateColorMask(state, blend, 0);
    else if (blend->sourceState.renderTargetWriteMask == 0 && state.noColorWriteState != nullptr)
        blend = state.noColorWriteState;
    const DeviceBlendStateGLES* previous = state.blendState;
    if (blend == previous)
        return;
    state.blendState = blend;
    ApiGLES& api = *state.api;
    const GfxBlendState& d = blend->sourceState;
    const uint32_t mask = d.renderTargetWriteMask;
    if (previous == nullptr || previous->sourceState.renderTargetWriteMask != mask)
        api.glColorMask((mask & kColorWriteR) != 0, (mask & kColorWriteG) != 0, (mask & kColorWriteB) != 0, (mask & kColorWriteA) != 0);
    const bool off = IsBlendOff(d);
    // No previous object counts as off, so enabling blending for the first time sends factors and
    // equations in full. The off branch tests for null separately, since otherwise the first
    // Disable would be skipped.
    const bool previousOff = previous == nullptr || IsBlendOff(previous->sourceState);
    if (off)
    {
        if (!previousOff || previous == nullptr)
            api.Disable(gl::kBlend);
    }
    else
    {
        if (previousOff)
            api.Enable(gl::kBlend);
        // While blending is off, factor changes are not sent, so GL may still hold those of an
        // older object. Coming from off therefore sends them even if the two objects agree.
        if (previousOff || previous->srcBlend != blend->srcBlend || previous->dstBlend != blend->dstBlend
            || previous->srcBlendAlpha != blend->srcBlendAlpha || previous->dstBlendAlpha != blend->dstBlendAlpha)
            api.glBlendFuncSeparate(blend->srcBlend, blend->dstBlend, blend->srcBlendAlpha, blend->dstBlendAlpha);
        const bool equationChanged = previousOff || previous->colorEquation != blend->colorEquation || previous->alphaEquation != blend->alphaEquation;
        const GraphicsCaps& caps = GetGraphicsCaps();
        // An unsupported min/max equation is not sent, so GL keeps the equation it had while the
        // factors still change.
        const bool minMaxUnsupported = (blend->flags & kBlendFlagMinMax) && !caps.hasBlendMinMax;
        if (equationChanged && !minMaxUnsupported)
        {
            // Advanced equations are accepted by glBlendEquation but not by the separate form, so
            // the colour equation serves for alpha too.
            if (blend->flags & kBlendFlagAdvanced)
            {
                if (caps.hasBlendAdvanced)
                    api.glBlendEquation(blend->colorEquation);
            }
            else
                api.glBlendEquationSeparate(blend->colorEquation, blend->alphaEquation);
        }
    }
    // Not compared with the previous object: each change of blend object sends this setting.
    if (d.alphaToMask)
        api.Enable(gl::kSampleAlphaToCoverage);
    else
        api.Disable(gl::kSampleAlphaToCoverage);
}

void ApplyDepthState(DeviceStateGLES& state, const DeviceDepthStateGLES* depth)
{
    const DeviceDepthStateGLES* previous = state.depthState;
    if (depth == nullptr || depth == previous)
        return;
    state.depthState = depth;
    ApiGLES& api = *state.api;
    const int func = depth->sourceState.depthFunc;
    const int previousFunc = previous != nullptr ? previous->sourceState.depthFunc : -1;
    // The enable is touched only on crossing between disabled and enabled; going from one
    // comparison to another sends glDepthFunc alone. After a disabled spell, func differs from
    // previousFunc, so the function is sent again.
    if (previous == nullptr || (func == kFuncDisabled) != (previousFunc == kFuncDisabled))
    {
        if (func == kFuncDisabled)
            api.Disable(gl::kDepthTest);
        else
            api.Enable(gl::kDepthTest);
    }
    if (func != kFuncDisabled && (previous == nullptr || func != previousFunc))
        api.glDepthFunc(depth->depthFunc);
    if (previous == nullptr || previous->sourceState.depthWrite != depth->sourceState.depthWrite)
        api.glDepthMask(depth->sourceState.depthWrite ? GL_TRUE : GL_FALSE);
}

void ApplyStencilState(DeviceStateGLES& state, const DeviceStencilStateGLES* stencil, int reference)
{
    // The reference is not part of the object, so it is compared too: the same object with
    // reference 2 after 1 must be bound again.
    if (stencil == nullptr || (stencil == state.stencilState && reference == state.stencilRef))
        return;
    state.stencilState = stencil;
    state.stencilRef = reference;
    // Passes the address of the description inside the shared object, not of a local copy.
    state.api->BindStencilState(&stencil->sourceState, reference);
}

void ApplyRasterState(DeviceStateGLES& state, const DeviceRasterState* raster, float globalBias, float globalSlope, int forcedCull)
{
    if (raster == nullptr)
        return;
    // The global bias and forced cull are folded into derived objects before the comparison, so a
    // changed global value gives a different pointer and reaches GL. For example, depthBias 2 with
    // globalBias 1.5 becomes an object with 3.
    if (globalBias != 0.0f || globalSlope != 0.0f)
        raster = AddDepthBias(state, raster, globalBias, globalSlope);
    if (forcedCull != kCullUnknown)
        raster = AddForceCullMode(state, raster, static_cast<CullMode>(forcedCull));
    const DeviceRasterState* previous = state.rasterState;
    if (raster == previous)
        return;
    state.rasterState = raster;
    ApiGLES& api = *state.api;
    const GfxRasterState& d = raster->sourceState;
    if (previous == nullptr || previous->sourceState.cullMode != d.cullMode)
        api.SetCullMode(static_cast<CullMode>(d.cullMode));
    const bool biasChanged = previous == nullptr || previous->sourceState.slopeScaledDepthBias != d.slopeScaledDepthBias
        || previous->sourceState.depthBias != d.depthBias;
    if (biasChanged)
    {
        // GL takes the slope factor first and the constant units second. The fill offset stays
        // enabled if either is nonzero.
        api.glPolygonOffset(d.slopeScaledDepthBias, static_cast<float>(d.depthBias));
        if (d.slopeScaledDepthBias != 0.0f || d.depthBias != 0)
            api.Enable(gl::kPolygonOffsetFill);
        else
            api.Disable(gl::kPolygonOffsetFill);
    }
}

void InitCommonState(DeviceStateGLES& state)
{
    GfxDepthState noDepth;
    noDepth.depthWrite = 0;
    noDepth.depthFunc = kFuncDisabled;
    state.noDepthState = CreateDepthState(state, noDepth);
    GfxBlendState noColor;
    // With an add equation, zero and one give src * 0 + dst * 1, so the target keeps its colour
    // although the mask is fully open. Otherwise the mask itself is closed.
    if (GetGraphicsCaps().gles.useBlendForNoColorWrite)
    {
        noColor.renderTargetWriteMask = kColorWriteAll;
        noColor.srcBlend = noColor.srcBlendAlpha = kBlendZero;
        noColor.dstBlend = noColor.dstBlendAlpha = kBlendOne;
    }
    else
        noColor.renderTargetWriteMask = 0;
    state.noColorWriteState = CreateBlendState(state, noColor);
    // Null and -1 mean not known, so the next apply of each kind finds no previous object and
    // sends its settings. Nothing is sent to GL here.
    state.depthState = nullptr;
    state.stencilState = nullptr;
    state.blendState = nullptr;
    state.rasterState = nullptr;
    state.stencilRef = -1;
    state.scissorEnabled = false;
    state.appliedSRGBWrite = -1;
    state.targetHasNoSRGBSurface = -1;
}

void InvalidatePipelineStates(DeviceStateGLES& state)
{
    // The wrapper was just reset to GL's known state; the records start over
    // from there so that the defaults below issue their calls.
    state.depthState = nullptr;
    state.stencilState = nullptr;
    state.blendState = nullptr;
    state.rasterState = nullptr;
    state.stencilRef = -1;
    // Relies on the null records above: with the old pointers left in place, an equal default
    // would be taken as current and its calls skipped.
    ApplyDepthState(state, state.noDepthState);
    ApplyBlendState(state, CreateBlendState(state, GfxBlendState()), false);
    GfxStencilState stencil;
    ApplyStencilState(state, CreateStencilState(state, stencil), 0);
    ApplyRasterState(state, CreateRasterState(state, GfxRasterState()), 0.0f, 0.0f, kCullUnknown);
    state.api->Disable(gl::kScissorTest);
    state.scissorEnabled = false;
}

// GL clears obey the write masks, so each cleared buffer first gets a variant of the current
// object with its mask open. These variants stay current afterwards; the next apply compares
// against them and closes the masks again if needed.
void ClearCurrentFramebuffer(ApiGLES* api, bool color, bool depth, bool stencil, const ColorRGBAf& colour, float depthValue, int stencilValue)
{
    DeviceStateGLES* state = g_DeviceStateGLES;
    GLbitfield bits = 0;
    if (color)
    {
        if (state != nullptr)
            ApplyBlendState(*state, UpdateColorMask(*state, nullptr, kColorWriteAll), false);
        bits |= GL_COLOR_BUFFER_BIT;
        if (GetGraphicsCaps().gles.hasNVCoverageSample)
            bits |= GL_COVERAGE_BUFFER_BIT_NV;
    }
    if (depth)
    {
        if (state != nullptr)
            ApplyDepthState(*state, UpdateDepthTest(*state, nullptr, true));
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil)
    {
        // A stencilRef of -1 means none was applied yet, so 0 is used; a known reference is kept.
        // Mask 255 opens all eight stencil bits.
        if (state != nullptr)
            ApplyStencilState(*state, UpdateStencilMask(*state, nullptr, 255), state->stencilRef < 0 ? 0 : state->stencilRef);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    api->Clear(bits, colour, false, depthValue, stencilValue);
}
}
