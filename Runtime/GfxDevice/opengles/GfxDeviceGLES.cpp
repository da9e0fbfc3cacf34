/*
 * Drives an OpenGL ES or core context behind the engine's device interface: start and stop, render
 * states, matrices, draws, and recovery from a lost context. The state is recorded in m_State,
 * which the gles functions share, and several setters skip the GL call when the record already
 * matches. So whatever changes GL behind those records, such as a plug-in or a context switch, has
 * to be followed by an invalidation. Matrices are only marked dirty when set; the next draw
 * uploads them to the program that SetShadersThreadable made active. Before its GL call a draw
 * readies the pending framebuffer, then the matrices, then the constant buffers, in that order.
 */
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include <cstdio>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include "Runtime/GfxDevice/opengles/AssertGLES.h"
#include "Runtime/GfxDevice/opengles/DebugGLES.h"
#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/GpuProgramParamsGLES.h"
#include "Runtime/GfxDevice/opengles/ShaderCacheGLES.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/opengles/RenderStatesGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
#include "Runtime/Math/Simd/Float4.h"
#include "Runtime/Misc/Plugins.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Indexed directly by level, so the order must stay that of GfxDeviceLevelGL. A level added
    // there needs a string here and in the clamped table below, or its entry is a null pointer.
    // Entry 0 also stands for levels out of range.
    const char* const kLevelNames[kGfxLevelCount] =
    {
        " <OpenGL>", " <OpenGL ES 2.0>", " <OpenGL ES 3.0>", " <OpenGL ES 3.1>", " <OpenGL ES 3.1 AEP>",
        " <OpenGL 2.1 (deprecated)>", " <OpenGL 3.2>", " <OpenGL 3.3>", " <OpenGL 4.0>", " <OpenGL 4.1>",
        " <OpenGL 4.2>", " <OpenGL 4.3>", " <OpenGL 4.4>", " <OpenGL 4.5>"
    };
    // Same index as kLevelNames, used when the player runs with the force-clamped argument.
    // Entries 0 and 5 read the same in both tables.
    const char* const kClampedLevelNames[kGfxLevelCount] =
    {
        " <OpenGL>", " <OpenGL ES 2.0 (no extensions)>", " <OpenGL ES 3.0 (no extensions)>", " <OpenGL ES 3.1 (no extensions)>",
        " <OpenGL ES 3.1 AEP (no extensions)>", " <OpenGL 2.1 (deprecated)>", " <OpenGL 3.2 (no extensions)>",
        " <OpenGL 3.3 (no extensions)>", " <OpenGL 4.0 (no extensions)>", " <OpenGL 4.1 (no extensions)>",
        " <OpenGL 4.2 (no extensions)>", " <OpenGL 4.3 (no extensions)>", " <OpenGL 4.4 (no extensions)>",
        " <OpenGL 4.5 (no extensions)>"
    };
    const char* const kPluginErrorLabel = "OPENGL NATIVE PLUG-IN ERROR";
    // Must equal GfxContextGLES::kMainContextHandle, or Init would create a second context
    // instance instead of using the main one.
    const int kMainContextHandle = 1;

    GfxDeviceLevelGL s_RequestedLevel = kGfxLevelUninitialized;

    // A level in none of the three families leaves the renderer as it was, which is why the caller
    // passes its present value in.
    GfxDeviceRenderer RendererForLevel(GfxDeviceLevelGL level, GfxDeviceRenderer current)
    {
        if (level == kGfxLevelES2)
            return kGfxRendererOpenGLES20;
        if (IsGfxLevelES3(level))
            return kGfxRendererOpenGLES3x;
        if (IsGfxLevelCore(level))
            return kGfxRendererOpenGLCore;
        return current;
    }

    bool IsGLRenderer(GfxDeviceRenderer renderer)
    {
        return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x || renderer == kGfxRendererOpenGLCore;
    }
}

// Level 2 gives " <OpenGL ES 3.0>", or " <OpenGL ES 3.0 (no extensions)>" under force-clamped; -1
// gives " <OpenGL>". The result is a string literal, so callers must not free it.
const char* GetGfxDeviceLevelString(GfxDeviceLevelGL level)
{
    if (level < 0 || level >= kGfxLevelCount)
        return kLevelNames[0];
    return HasARGV("force-clamped") ? kClampedLevelNames[level] : kLevelNames[level];
}

// Can be called before any device exists: the level is then taken as 0, which gives the plain
// OpenGL name.
const char* GetGfxDeviceLevelNames()
{
    return GetGfxDeviceLevelString(IsGfxDevice() ? GetRealGfxDevice().GetDeviceLevel() : 0);
}

// Looks at the device that is current rather than taking one, and does nothing without a device or
// with one that is not GL, because the buffer manager belongs to the GL devices.
void GfxDeviceAdvanceFrameGLES()
{
    if (!IsGfxDevice() || !IsGLRenderer(GetRealGfxDevice().GetRenderer()))
        return;
    GetBufferManagerGLES()->AdvanceFrame();
}

// The device is not usable until Init has succeeded: m_Context is made there, and most methods go
// through it.
GfxDeviceGLES::GfxDeviceGLES() : m_Caps(GetGraphicsCaps())
{
    // True because both paths of DrawBuffers call PrepareDraw themselves.
    m_DrawBuffersPreparesDraw = true;
}

// Also runs on a device whose Init failed, since CreateGLESGfxDevice deletes it then. The tests of
// m_Initialized and gGL keep such a device from sending events or releasing things it never set
// up.
GfxDeviceGLES::~GfxDeviceGLES()
{
    // Comes first: the releases below make GL calls, which need the context current on this
    // thread.
    AcquireThreadOwnership();
    // Pairs with the initialize event at the end of Init, and is sent while the context still
    // exists so that plug-ins can free their own GL objects.
    if (m_Initialized)
        PluginsSetGraphicsDevice(nullptr, m_Renderer, kGfxDeviceEventShutdown);
    EndGeometryJobFrame();
    CleanupSharedBuffers();
    // Goes while the buffer manager still runs; ReleaseBufferManagerGLES further down ends it.
    DeleteDynamicVBO();
    // The window surfaces belong to the framebuffer manager, which goes with the context.
    m_BackBufferColor = nullptr;
    m_BackBufferDepth = nullptr;
    // These releases work through the global GL table. It points here only after m_Api.Init
    // succeeded and as long as no other device has taken it over; otherwise they would act on
    // another device's objects or on none.
    if (gGL == &m_Api)
    {
        ReleaseAllComputeBuffers();
        ReleaseAllComputeConstantBuffers();
        TransformFeedbackSkinning::CleanupTransformFeedbackShaders();
        m_State.constantBuffers.Clear();
        gles::ReleaseBuiltinSamplers(m_State);
        ReleaseBufferManagerGLES();
    }
    KORVI_DELETE(m_Context, kMemGfxDevice);
    // The cache folder was set up from this device's driver.
    ShutdownShaderCacheGLES();
    SetGpuProgramFactory(nullptr);
    // Cleared only if it is still this device's state, as a device started later puts its own
    // there in Init.
    if (g_DeviceStateGLES == &m_State)
        g_DeviceStateGLES = nullptr;
    // The platform context itself is destroyed by the device layer after the device.
}

// Follows the current context, so a reference kept across SetActiveContext would go on meaning the
// previous context's framebuffers.
GfxFramebufferGLES& GfxDeviceGLES::GetFramebuffer() { return m_Context->GetFramebuffer(); }

// The cast is unchecked: call it only while the real device is a GfxDeviceGLES.
GfxFramebufferGLES& gles::GetFramebufferGLES()
{
    return static_cast<GfxDeviceGLES&>(GetUncheckedRealGfxDevice()).GetFramebuffer();
}

// Returns false when the API wrapper cannot start. m_Initialized then stays false and the caller
// has to delete the device; it cannot be used. The order of the steps matters, because each relies
// on pointers set before it.
bool GfxDeviceGLES::Init(GfxDeviceLevelGL level)
{
    s_RequestedLevel = level;
    const GfxDisplayContext& display = GetGfxDisplayContext();
    // An already valid platform context is kept. A new one is made only when the platform can both
    // report that there is none and create one.
    if (display.isValid != nullptr && !display.isValid() && display.create != nullptr)
        display.create();
    g_DeviceStateGLES = &m_State;
    m_Renderer = RendererForLevel(level, m_Renderer);
    m_Context = KORVI_NEW(GfxContextGLES, kMemGfxDevice)(m_Api);
    // A device without a current context or core entry points would render
    // through null entries: refuse to start instead.
    if (!m_Api.Init(*m_Context, level))
        return false;
    m_Renderer = RendererForLevel(level, m_Renderer);
    m_State.api = &m_Api;
    // From here on the gGL tests in InvalidateState and in the destructor pass, so this must come
    // before the SetActiveContext and InvalidateState calls below.
    gGL = &m_Api;
    SetGpuProgramFactory(&CreateGlslGpuProgramGLES);
    // The handle is a small number carried in a pointer type, not an address; SetActiveContext
    // turns it back into an integer.
    SetActiveContext(reinterpret_cast<void*>(static_cast<intptr_t>(kMainContextHandle)));
    m_Api.debug.Log("OPENGL LOG: GfxDeviceGLES::Init - CreateMasterGraphicsContext\n");
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    printf_console("OPENGL LOG: Creating OpenGL%s%d.%d graphics device ; Context level %s ; Context handle %d\n",
        IsGfxLevelES(level) ? " ES " : " ", g.majorVersion, g.minorVersion, GetGfxDeviceLevelString(level),
        static_cast<int>(reinterpret_cast<intptr_t>(GetEGLApi().GetCurrentContext())));
    gles::InitCommonState(m_State);
    InvalidateState();
    SetGlobalDepthBias(0.0f, 0.0f);
    m_Initialized = true;
    PluginsSetGraphicsDevice(nullptr, m_Renderer, kGfxDeviceEventInitialize);
    return true;
}

// For any moment when GL may no longer match the records: at the end of Init, after a plug-in has
// rendered, and after a lost context. The wrapper's own cache is dropped before the winding is set
// again, so nothing is judged by old values.
void GfxDeviceGLES::InvalidateState()
{
    GfxDevice::InvalidateState();
    // The next draw uploads its matrices again, even if none is set in between.
    m_State.matrixDirtyFlags = kMatrixDirtyAll;
    m_DeviceViewProjectionValid = false;
    // Without a context, or while another device owns the GL table, only the engine-side records
    // above are reset and GL is not touched.
    if (m_Context == nullptr || gGL != &m_Api)
        return;
    m_Api.Invalidate(*m_Context);
    gles::InvalidateTextureUnits(m_State);
    gles::InvalidatePipelineStates(m_State);
    ResetRecordsAfterPipelineInvalidate();
    m_Context->GetFramebuffer().InvalidateState();
}

// Must directly follow gles::InvalidatePipelineStates, as it does in both callers: it brings the
// device's own records in line with the state that call leaves.
void GfxDeviceGLES::ResetRecordsAfterPipelineInvalidate()
{
    // Without this, SetForceCullMode would re-apply a raster object from before the reset.
    m_RequestedRaster = m_State.rasterState;
    // GL's sRGB write is off and its winding clockwise again.
    m_State.appliedSRGBWrite = -1;
    // In both records -1 means unknown. An applied value of -1 equals neither 0 nor 1, so the next
    // UpdateSRGBWrite does not return early; a target value of -1 does not hold sRGB writes back,
    // since that test asks for 1 or more.
    m_State.targetHasNoSRGBSurface = -1;
    // The winding depends on two flags that outlive the reset, so it is worked out and sent again
    // at once.
    ApplyBackfaceMode();
}

// Switches to the context with this handle, 1 being the main one. The cached state describes the
// context that was current before, so it is dropped after the switch and before anything is set in
// the new one.
void GfxDeviceGLES::SetActiveContext(void* context)
{
    m_Context->MakeCurrent(m_Api, reinterpret_cast<intptr_t>(context));
    m_Api.Invalidate(*m_Context);
    gles::InvalidateTextureUnits(m_State);
    gles::InvalidatePipelineStates(m_State);
    ResetRecordsAfterPipelineInvalidate();
    // Each context has its own window surfaces, handed back into the slots.
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    // Both pointers go in as null, so a context that hands back no surface leaves null slots and
    // not the surfaces of the previous context.
    m_Context->GetFramebuffer().ActiveContextChanged(&color, &depth);
    m_BackBufferColor = color;
    m_BackBufferDepth = depth;
    m_Context->GetFramebuffer().UpdateDefaultFramebufferViewport();
}

// GL holds an error until it is read. Checking here keeps one left by earlier calls from turning
// up in the check after the plug-in.
void GfxDeviceGLES::BeforePluginRender()
{
    CheckErrorGLES(&m_Api, kPluginErrorLabel, __FILE__, __LINE__);
}

void GfxDeviceGLES::AfterPluginRender()
{
    CheckErrorGLES(&m_Api, kPluginErrorLabel, __FILE__, __LINE__);
    // A plug-in may have changed any GL state, so no record can be relied on until it is set anew.
    InvalidateState();
}

int GfxDeviceGLES::GetDeviceLevel() const { return GetGraphicsCaps().gles.featureLevel; }

// Goes through the framebuffer manager and not straight to m_Api, because the target last set may
// still be waiting to be bound.
void GfxDeviceGLES::Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, unsigned int stencil)
{
    m_Context->GetFramebuffer().Clear(clearFlags, color, depth, static_cast<int>(stencil));
}

// With advanced blending that is not coherent, overlapping draws read the right destination colour
// only if a barrier stands between them. Coherent devices, and those without the entry point, need
// no call.
void GfxDeviceGLES::RenderTargetBarrier()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.hasBlendAdvanced && !caps.hasBlendAdvancedCoherent && m_Api.glBlendBarrier != nullptr)
        m_Api.glBlendBarrier();
}

// The gles function hands out a const object; the cast only fits the interface's return type, so
// nothing may be written through the result. The same holds for the three state creators below.
DeviceBlendState* GfxDeviceGLES::CreateBlendState(const GfxBlendState& state)
{
    return const_cast<DeviceBlendStateGLES*>(gles::CreateBlendState(m_State, state));
}

DeviceDepthState* GfxDeviceGLES::CreateDepthState(const GfxDepthState& state)
{
    return const_cast<DeviceDepthStateGLES*>(gles::CreateDepthState(m_State, state));
}

DeviceStencilState* GfxDeviceGLES::CreateStencilState(const GfxStencilState& state)
{
    return const_cast<DeviceStencilStateGLES*>(gles::CreateStencilState(m_State, state));
}

DeviceRasterState* GfxDeviceGLES::CreateRasterState(const GfxRasterState& state)
{
    return const_cast<DeviceRasterState*>(gles::CreateRasterState(m_State, state));
}

void GfxDeviceGLES::SetBlendState(const DeviceBlendState* state)
{
    // A target whose colour surface has no storage (a depth-only target) takes no colour writes.
    const GfxRenderTargetSetup& target = m_Context->GetFramebuffer().GetPendingSetup();
    // Only colour slot 0 decides, and a setup without colour slots counts as normal. The pending
    // setup is read at this moment, so a target set later does not change a blend state already
    // applied.
    const bool noColor = target.colorCount > 0 && target.color[0] != nullptr && (target.color[0]->flags & kSurfaceDummy) != 0;
    gles::ApplyBlendState(m_State, static_cast<const DeviceBlendStateGLES*>(state), noColor);
}

// The object asked for is remembered apart from what is applied, since the depth bias and the
// forced cull mode can turn it into a variant. SetForceCullMode starts again from the remembered
// one.
void GfxDeviceGLES::SetRasterState(const DeviceRasterState* state)
{
    m_RequestedRaster = state;
    gles::ApplyRasterState(m_State, state, m_GlobalDepthBias, m_GlobalSlopeDepthBias, m_ForceCullMode);
}

void GfxDeviceGLES::SetDepthState(const DeviceDepthState* state)
{
    gles::ApplyDepthState(m_State, static_cast<const DeviceDepthStateGLES*>(state));
}

// The reference value travels beside the state object, so one object serves draws with different
// references.
void GfxDeviceGLES::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    gles::ApplyStencilState(m_State, static_cast<const DeviceStencilStateGLES*>(state), stencilRef);
}

// The request is kept even when the device or the current target cannot follow it; UpdateSRGBWrite
// decides what GL gets.
void GfxDeviceGLES::SetSRGBWrite(bool enable)
{
    m_State.requestedSRGBWrite = enable;
    UpdateSRGBWrite();
}

// Answers with the request as far as the device can control it, not with what is applied. It stays
// true while UpdateSRGBWrite holds writes back for a target without an sRGB surface.
bool GfxDeviceGLES::GetSRGBWrite()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    return caps.hasSRGBReadWrite && caps.gles.hasSRGBWriteControl && m_State.requestedSRGBWrite;
}

void GfxDeviceGLES::UpdateSRGBWrite()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasSRGBReadWrite)
        return;
    bool wanted = m_State.requestedSRGBWrite;
    // Example: on a device limited to the back buffer, with a request of true and a target value
    // of 1, wanted becomes false and GL's switch goes off. The request itself is untouched, so a
    // later update for another target can turn it on again.
    if (caps.srgbWriteOnlyToBackBuffer && m_State.targetHasNoSRGBSurface >= 1)
        wanted = false;
    if (m_State.appliedSRGBWrite == int(wanted))
        return;
    if (caps.gles.hasSRGBWriteControl)
    {
        if (wanted)
            m_Api.Enable(gl::kFramebufferSRGB);
        else
            m_Api.Disable(gl::kFramebufferSRGB);
    }
    // Recorded even where there is no switch to set, so that the comparison above ends the next
    // call early.
    m_State.appliedSRGBWrite = wanted;
}

// The two flags cancel each other: equal means clockwise faces are front, different means
// counter-clockwise. A mirrored object with the user mode off gives GL_CCW; with the user mode on
// as well it is GL_CW again.
void GfxDeviceGLES::ApplyBackfaceMode()
{
    m_Api.glFrontFace(m_State.backface == m_UserBackfaceMode ? GL_CW : GL_CCW);
}

void GfxDeviceGLES::SetUserBackfaceMode(bool enable)
{
    if (m_UserBackfaceMode == enable)
        return;
    m_UserBackfaceMode = enable;
    ApplyBackfaceMode();
}

// Objects of the same handedness drawn in a row cost no GL call, as only a change reaches
// glFrontFace.
void GfxDeviceGLES::SetBackfaceMode(bool backface)
{
    if (m_State.backface == backface)
        return;
    m_State.backface = backface;
    ApplyBackfaceMode();
}

void GfxDeviceGLES::SetForceCullMode(CullMode mode)
{
    if (m_ForceCullMode == mode)
        return;
    // Kept even when no raster state has been set yet; the next SetRasterState then applies it.
    m_ForceCullMode = mode;
    // Re-apply the object the engine set, not the forced variant made from it.
    if (m_RequestedRaster != nullptr)
        gles::ApplyRasterState(m_State, m_RequestedRaster, m_GlobalDepthBias, m_GlobalSlopeDepthBias, m_ForceCullMode);
}

// Hot: beside the draw, which every object's matrix precedes.
__attribute__((hot)) void GfxDeviceGLES::SetWorldMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetWorldMatrix(matrix);
    // Nothing is uploaded here. The flag leaves that to the next draw, so setting the matrix
    // several times between draws costs one upload.
    m_State.matrixDirtyFlags |= kMatrixDirtyWorld;
}

__attribute__((hot)) void GfxDeviceGLES::SetWorldMatrixAndType(const Matrix4x4f& matrix, TransformType type)
{
    // What the device layer's does, with both calls direct (every draw of
    // an object makes it).
    GfxDeviceGLES::SetWorldMatrix(matrix);
    // An odd number of negative scale axes mirrors the mesh and reverses its winding: a scale of
    // (-1, 1, 1) does, (-1, -1, 1) does not. The comparison repeats the one in SetBackfaceMode to
    // save the call.
    const bool backface = (type & kOddNegativeScaleTransform) != 0;
    if (m_State.backface != backface)
        GfxDeviceGLES::SetBackfaceMode(backface);
}

void GfxDeviceGLES::SetViewMatrix(const Matrix4x4f& matrix)
{
    // This resets the world matrix, so callers must set the view before an object's world matrix,
    // not after it.
    GfxDevice::SetViewMatrix(matrix);
    // The base makes the world the identity: the model matrices change too.
    m_State.matrixDirtyFlags |= kMatrixDirtyWorld | kMatrixDirtyView;
    m_DeviceViewProjectionValid = false;
}

void GfxDeviceGLES::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetProjectionMatrix(matrix);
    // Of the built-in matrices only the model-view-projection depends on the projection; the other
    // slots do not look at this flag.
    m_State.matrixDirtyFlags |= kMatrixDirtyProj;
    m_DeviceViewProjectionValid = false;
}

// Keeps projection times view, in that order, so that a draw only has to multiply by its world
// matrix. Setting either matrix, or InvalidateState, clears the valid flag, and the product must
// then be made again before use.
__attribute__((noinline)) void GfxDeviceGLES::MakeDeviceViewProjection()
{
    m_DeviceViewProjection = GetDeviceProjectionMatrix();
    m_DeviceViewProjection *= GetViewMatrix();
    m_DeviceViewProjectionValid = true;
}

void GfxDeviceGLES::SetViewport(const RectInt& rect)
{
    m_State.viewport = rect;
    m_Context->GetFramebuffer().SetViewport(rect);
}

// The test is switched on by the first rectangle and stays on until DisableScissor; later calls
// only pass the new rectangle on.
void GfxDeviceGLES::SetScissorRect(const RectInt& rect)
{
    if (!m_State.scissorEnabled)
    {
        m_Api.Enable(gl::kScissorTest);
        m_State.scissorEnabled = true;
    }
    m_State.scissor = rect;
    m_Context->GetFramebuffer().SetScissor(rect);
}

void GfxDeviceGLES::DisableScissor()
{
    if (!m_State.scissorEnabled)
        return;
    m_Api.Disable(gl::kScissorTest);
    m_State.scissorEnabled = false;
}

// Line smoothing is a desktop GL switch that OpenGL ES lacks. The polygon mode capability, also a
// desktop feature, is the test for it; without the early return an ES context would raise an
// invalid-enum error.
void GfxDeviceGLES::SetAntiAliasFlag(bool enable)
{
    if (!GetGraphicsCaps().gles.hasPolygonMode)
        return;
    if (enable)
        m_Api.Enable(gl::kLineSmooth);
    else
        m_Api.Disable(gl::kLineSmooth);
}

void GfxDeviceGLES::SetSurfaceFlags(RenderSurfaceHandle surf, unsigned int flags, unsigned int keepFlags)
{
    if (surf.object == nullptr)
        return;
    // Bits in keepFlags stay as they are and all others come from flags. With old flags 0110, new
    // flags 1001 and keepFlags 0010 the result is 0010 | 1001 = 1011.
    surf.object->flags = (surf.object->flags & keepFlags) | (flags & ~keepFlags);
}

void GfxDeviceGLES::BeginFrame()
{
    m_InsideFrame = true;
    m_Context->GetFramebuffer().Activate(GfxFramebufferGLES::kDefault, true);
    // Writes the record only, without SetViewport, so the last frame's viewport does not linger in
    // m_State.
    m_State.viewport = RectInt(0, 0, m_Context->GetFramebuffer().GetBackBufferWidth(), m_Context->GetFramebuffer().GetBackBufferHeight());
}

void GfxDeviceGLES::EndFrame()
{
    // The window's depth is not needed past the frame.
    m_Context->GetFramebuffer().TryInvalidateDefaultFramebufferDepth();
    if (GetGraphicsCaps().gles.finishBeforeTextureUpload)
        ClearTextureUploadFinishFlag();
    // Runs after the frame's draws, which have marked the buffers they used through
    // RecordBufferRenderGLES.
    GfxDeviceAdvanceFrameGLES();
    m_InsideFrame = false;
}

// A platform that supplies a present callback does the whole job; the code after it serves
// contexts driven through EGL directly.
void GfxDeviceGLES::PresentFrame()
{
    const GfxDisplayContext& display = GetGfxDisplayContext();
    if (display.present != nullptr)
    {
        // The platform context clears the alpha channel itself (honouring the
        // player's ignoreAlphaClear) before it swaps: clearing here as well
        // would cost a second full-screen clear and override that setting.
        display.present();
        return;
    }
    if (GetGraphicsCaps().gles.clearBeforePresent)
    {
        // The clear acts on whatever framebuffer is bound, so the back buffer has to be made
        // current first.
        m_Context->GetFramebuffer().MakeCurrentFramebuffer(true);
        m_Api.Clear(GL_COLOR_BUFFER_BIT, ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f), true, 1.0f, 0);
    }
    EGLApi& egl = GetEGLApi();
    egl.SwapBuffers(egl.GetCurrentDisplay(), egl.GetCurrentSurface(EGL_DRAW));
}

// The platform's own answer comes first. Without one, having any EGL context current on this
// thread counts as valid.
bool GfxDeviceGLES::IsValidState()
{
    const GfxDisplayContext& display = GetGfxDisplayContext();
    if (display.isValid != nullptr)
        return display.isValid();
    return GetEGLApi().GetCurrentContext() != EGL_NO_CONTEXT;
}

// Returns true when rendering can go on. Resources are reloaded only if the platform reports a new
// context, but the records are dropped in either case, since even a surviving context may have
// been changed.
bool GfxDeviceGLES::HandleInvalidState()
{
    const GfxDisplayContext& display = GetGfxDisplayContext();
    bool recreated = false;
    if (display.handleInvalidState != nullptr && !display.handleInvalidState(&recreated))
        return false;
    // Without a platform handler nothing can be repaired here, only tested.
    if (display.handleInvalidState == nullptr && !IsValidState())
        return false;
    if (recreated)
        ReloadResources();
    InvalidateState();
    // The window surface may have come back with another size.
    m_Context->GetFramebuffer().UpdateDefaultFramebufferViewport();
    return true;
}

// Rebuilds the GL objects in a new context. All old names are forgotten before anything is
// created, because the new context hands out the same small numbers again.
void GfxDeviceGLES::ReloadResources()
{
    m_ReloadCount++;
    // The old context's GL names are gone: forget them without deleting.
    // The textures' too, before the reload unloads them: deleting an old
    // name would delete the texture the new context has just given it to.
    TextureIdMapGLES_ForgetAllNames();
    // Dropped before the reload, or a new object with an old object's number would look already
    // bound and its bind would be skipped. InvalidateState at the end drops the records once more,
    // as the reload itself changes bindings.
    m_Api.Invalidate(*m_Context);
    gles::InvalidateTextureUnits(m_State);
    m_State.constantBuffers.Clear();
    ResetAllBuffers();
    // Their GL names went with the old context; the pool forgets them, and
    // compute buffers get new storage under their IDs.
    ReleaseComputeStorageForReload();
    // Forgets where the destructor cleans up: deleting is right only while the context that made
    // the names still exists.
    TransformFeedbackSkinning::ForgetTransformFeedbackShaders();
    GetBufferManagerGLES()->InvalidateAll();
    // Has to come after InvalidateAll, which would otherwise throw the new storage away with the
    // old.
    RecreateComputeStorageAfterReload();
    DeleteDynamicVBO();
    CommonReloadResources(7);
    // Framebuffers and vertex arrays belong to each context and went with it, so every instance
    // drops its names too.
    m_Context->Invalidate();
    InvalidateState();
}

void GfxDeviceGLES::AcquireThreadOwnership()
{
    const GfxDisplayContext& display = GetGfxDisplayContext();
    if (display.acquire != nullptr)
        display.acquire();
}

void GfxDeviceGLES::ReleaseThreadOwnership()
{
    // Hands the commands issued so far to the driver before another thread may take the context. A
    // device whose Init failed has no loaded entry to call, hence the tests.
    if (gGL == &m_Api && m_Api.glFlush != nullptr)
        m_Api.Submit(gl::kSubmitFlush);
    const GfxDisplayContext& display = GetGfxDisplayContext();
    if (display.release != nullptr)
        display.release();
}

RenderTextureFormat GfxDeviceGLES::GetDefaultRTFormat() const { return GetGraphicsCaps().gles.defaultRenderTextureFormat; }

// Falls back to the ordinary default when the caps lack format 2, so callers get a supported
// choice without asking.
RenderTextureFormat GfxDeviceGLES::GetDefaultHDRRTFormat() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    return caps.SupportsRenderTextureFormat(2) ? 2 : caps.gles.defaultRenderTextureFormat;
}

DynamicVBO* GfxDeviceGLES::CreateDynamicVBO()
{
    // Streamed buffers sub-allocated by range where the driver maps ranges
    // well; else one dynamic buffer per chunk at its exact size.
    if (GetGraphicsCaps().gles.hasMapBufferRangeForDynamics)
        return KORVI_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeStream, kDynamicVBOMinVertexBytes, kDynamicVBOMinIndexBytes);
    return KORVI_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeDynamic, 0, 0);
}

// The renderer argument has no effect: the device starts at the ES 2.0 level. Returns null when
// Init fails; otherwise the caller owns the device and frees it under kMemGfxDevice.
GfxDevice* CreateGLESGfxDevice(GfxDeviceRenderer renderer)
{
    (void)renderer;
    GfxDeviceGLES* device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
    if (!device->Init(kGfxLevelES2))
    {
        KORVI_DELETE(device, kMemGfxDevice);
        return nullptr;
    }
    return device;
}

namespace
{
    // Fits CreateGLESGfxDevice to the factory signature; the flags are ignored.
    GfxDevice* GLESFactory(GfxDeviceRenderer renderer, unsigned int flags)
    {
        (void)flags;
        return CreateGLESGfxDevice(renderer);
    }
}

void RegisterGLESGfxDeviceFactory()
{
    SetGLESGfxDeviceFactory(&GLESFactory);
}

// ---- programs and drawing

bool GfxDeviceGLES::IsShaderActive(ShaderType type) const
{
    // The range is checked before the cast because stages use the ShaderType numbers directly. One
    // program object holds all its stages, so the active program alone can answer.
    if (m_ActiveProgram == nullptr || type < kShaderVertex || type >= kShaderTypeCount)
        return false;
    return m_ActiveProgram->HasStage(static_cast<GlslGpuProgramGLES::Stage>(type));
}

// The device keeps raw pointers to the active program and its parameters, so they are cleared
// before the base class destroys the program.
void GfxDeviceGLES::DestroyGpuProgram(const GpuProgram* program)
{
    if (program == m_ActiveProgram)
    {
        m_ActiveProgram = nullptr;
        m_ActiveParams = nullptr;
        SetBuiltinParamIndices(kShaderVertex, nullptr);
        // The slot cache is recognised by address alone. A later program's indices could lie at
        // the same address and would be taken for these.
        m_MatrixSlotsOf = nullptr;
    }
    GfxThreadableDevice::DestroyGpuProgram(program);
}

// A GL program is linked from all its stages, so only the vertex entry is read and the other slots
// are ignored. A null program, a foreign program type or missing parameters leave no program
// active, and draws then upload no matrices. The values in paramsBuffer must have been prepared
// from the same parameters.
void GfxDeviceGLES::SetShadersThreadable(GpuProgram** programs, const GpuProgramParameters** params, const uint8_t* const* paramsBuffer)
{
    GpuProgram* program = programs[kShaderVertex];
    if (program == nullptr || program->GetImplType() != GlslGpuProgramGLES::kImplTypeGLES || params[kShaderVertex] == nullptr)
    {
        m_ActiveProgram = nullptr;
        m_ActiveParams = nullptr;
        SetBuiltinParamIndices(kShaderVertex, nullptr);
        return;
    }
    m_ActiveProgram = static_cast<GlslGpuProgramGLES*>(program);
    m_ActiveProgramHasGeometry = m_ActiveProgram->HasStage(GlslGpuProgramGLES::kStageGeometry);
    m_ActiveParams = params[kShaderVertex];
    m_ActiveProgram->ApplyGpuProgramGLES(*m_ActiveParams, paramsBuffer[kShaderVertex]);
    // Kept as a pointer into the parameters, which therefore have to live as long as the program
    // is active.
    SetBuiltinParamIndices(kShaderVertex, &m_ActiveParams->GetBuiltinParams());
    // A new program has its own matrix uniforms: upload them all once.
    m_State.matrixDirtyFlags |= kMatrixDirtyAll;
    // Forces a fresh look at the bound slots on the next draw, even when the same parameters are
    // set again.
    m_MatrixSlotsOf = nullptr;
}

// Sets one bit for each matrix the program uses; a negative gpuIndex means unused. With slots 0
// and 2 bound the result is 1 + 4 = 5. The answer is kept until another set of indices or a
// program change comes along.
__attribute__((noinline)) uint32_t GfxDeviceGLES::FindBoundMatrixSlots(const BuiltinShaderParamIndices& indices)
{
    uint32_t slots = 0;
    for (int slot = 0; slot < BuiltinShaderParamIndices::kMatrixCount; slot++)
        if (indices.mat[slot].gpuIndex >= 0)
            slots |= 1u << slot;
    m_MatrixSlots = slots;
    const BuiltinMatrixParamBinding& mvp = indices.mat[0];
    // The short upload serves just one case: slot 0 is the only one bound, as a plain mat4 uniform
    // outside any constant buffer. Anything else gives -1, which sends UploadBuiltinMatrices to
    // the whole upload.
    m_LoneMvpLocation = slots == 1u && mvp.cbID == 0 && !mvp.isVectorized ? mvp.gpuIndex : -1;
    m_MatrixSlotsOf = &indices;
    return slots;
}

// Lays a sheet's values over those of the active program, so it must come after
// SetShadersThreadable, which applies the full set. An empty sheet or no active program changes
// nothing.
void GfxDeviceGLES::SetShaderPropertiesCopied(const ShaderPropertySheet& properties)
{
    if (properties.GetPropertyCount() == 0 || m_ActiveProgram == nullptr || m_ActiveParams == nullptr)
        return;
    m_PropertyBuffer.clear();
    m_ActiveParams->PrepareOverridingValues(properties, m_PropertyBuffer);
    m_ActiveProgram->ApplyGpuProgramGLES(*m_ActiveParams, m_PropertyBuffer.data());
}

VertexDeclaration* GfxDeviceGLES::GetVertexDeclaration(const VertexChannelsInfo& channels)
{
    return m_VertexDeclarations.GetVertexDecl(channels);
}

// The short way for the common program that uses only the model-view-projection. With no program
// active it returns and leaves the flags set, so no change is lost; with nothing dirty, draws that
// share their matrices upload nothing.
inline void GfxDeviceGLES::UploadBuiltinMatrices()
{
    const uint32_t dirty = m_State.matrixDirtyFlags;
    const BuiltinShaderParamIndices* indices = GetBuiltinParamIndices(kShaderVertex);
    if (indices == nullptr || m_ActiveProgram == nullptr || (dirty & kMatrixDirtyAll) == 0)
        return;
    if (m_MatrixSlotsOf != indices) [[unlikely]]
        FindBoundMatrixSlots(*indices);
    if (m_LoneMvpLocation < 0) [[unlikely]]
    {
        UploadBuiltinMatricesWhole();
        return;
    }
    // The model-view-projection alone, as a plain uniform: what the whole
    // upload does for it, one product with the kept view-projection, made
    // inline with the operations of the matrix product (the same bits).
    const simd::Columns viewProjection = simd::LoadColumns(GetDeviceViewProjection().GetPtr());
    const simd::Columns world = simd::LoadColumns(m_WorldMatrix.GetPtr());
    alignas(16) float m[16];
    // Each column of the product is the view-projection times the same column of the world matrix.
    // Four floats a column is the column-major layout GL expects with transpose off; a world
    // translation sits in c3 and so affects only the last four floats.
    simd::Store4(m, simd::MultiplyColumn(viewProjection, world.c0));
    simd::Store4(m + 4, simd::MultiplyColumn(viewProjection, world.c1));
    simd::Store4(m + 8, simd::MultiplyColumn(viewProjection, world.c2));
    simd::Store4(m + 12, simd::MultiplyColumn(viewProjection, world.c3));
    m_Api.glUniformMatrix4fv(m_LoneMvpLocation, 1, GL_FALSE, m);
    m_State.matrixDirtyFlags = dirty & ~static_cast<uint32_t>(kMatrixDirtyAll);
}

// Repeats the checks of the short way, because PrepareDraw also calls it directly when the thin
// path is off.
__attribute__((noinline)) void GfxDeviceGLES::UploadBuiltinMatricesWhole()
{
    const BuiltinShaderParamIndices* indices = GetBuiltinParamIndices(kShaderVertex);
    const uint32_t dirty = m_State.matrixDirtyFlags;
    if (indices == nullptr || m_ActiveProgram == nullptr || (dirty & kMatrixDirtyAll) == 0)
        return;
    // Only the slots the program binds (most bind one or two of the six).
    for (uint32_t slots = BoundMatrixSlots(*indices); slots != 0; slots &= slots - 1)
    {
        // Takes the lowest set bit, which the loop then clears: slots 5 gives slot 0, then 4 gives
        // slot 2, then 0 ends it. The loop condition matters, as __builtin_ctz is undefined for 0.
        const int slot = __builtin_ctz(slots);
        const BuiltinMatrixParamBinding& binding = indices->mat[slot];
        // Model-view-projection follows any matrix; the model-view forms the
        // world and view; the model forms only the world.
        const uint32_t inputs = slot == 0 ? kMatrixDirtyAll : (slot == 2 || slot == 3) ? kMatrixDirtyWorld : (kMatrixDirtyWorld | kMatrixDirtyView);
        // After a change of the projection alone, slot 0 is uploaded and the rest are skipped.
        if ((dirty & inputs) == 0)
            continue;
        Matrix4x4f m;
        switch (slot)
        {
            // One product a draw: the camera's view-projection is kept.
            case 0: m = GetDeviceViewProjection(); m *= GetWorldMatrix(); break;
            case 1: m = GetWorldViewMatrix(); break;
            case 2: m = GetWorldMatrix(); break;
            case 3: InvertMatrix4x4_General3D(GetWorldMatrix().GetPtr(), m.GetPtr()); break;
            case 4: m = GetWorldViewMatrix(); m.Transpose(); break;
            // Slot 5, the inverse transpose of the world-view matrix, the form that keeps normals
            // perpendicular to their surface under uneven scale.
            default: InvertMatrix4x4_General3D(GetWorldViewMatrix().GetPtr(), m.GetPtr()); m.Transpose(); break;
        }
        // A cbID of 0 means a plain uniform; other values name a constant buffer.
        if (binding.cbID != 0)
        {
            StoreBuiltinMatrixInConstantBuffer(binding, m);
            continue;
        }
        // A vectorized matrix is an array of four vec4 in the program, and GL rejects a matrix
        // upload to such a uniform.
        if (binding.isVectorized)
            m_Api.glUniform4fv(binding.gpuIndex, 4, m.GetPtr());
        else
            m_Api.glUniformMatrix4fv(binding.gpuIndex, 1, GL_FALSE, m.GetPtr());
    }
    // Clears the flags for unbound slots as well. That loses nothing, since setting another
    // program marks every matrix dirty again.
    m_State.matrixDirtyFlags &= ~static_cast<uint32_t>(kMatrixDirtyAll);
}

// Puts the matrix into the constant buffer's stored contents; the UpdateBuffers call later in
// PrepareDraw sends it on. A binding that fits no buffer is dropped.
void GfxDeviceGLES::StoreBuiltinMatrixInConstantBuffer(const BuiltinMatrixParamBinding& binding, const Matrix4x4f& m)
{
    ConstantBufferTargetGLES* target = GetConstantBufferTargetGLES();
    const std::vector<GpuProgramParameters::ConstantBuffer>& buffers = m_ActiveParams->GetConstantBuffers();
    if (target == nullptr || binding.cbID < 1 || static_cast<size_t>(binding.cbID) > buffers.size())
        return;
    // cbID counts from 1, so 1 means buffers[0]. A matrix takes 64 bytes: in a buffer of 128 an
    // offset of 64 just fits, while 80 would end at 144 and is dropped. The sum is made in 64 bits
    // so that it cannot wrap.
    const GpuProgramParameters::ConstantBuffer& cb = buffers[binding.cbID - 1];
    // The offset comes from the driver's reflection, the size from the program: stay inside.
    if (binding.gpuIndex < 0 || static_cast<int64_t>(binding.gpuIndex) + 64 > cb.size)
        return;
    const int handle = target->FindAndBindCB(cb.name.index, cb.bindIndex, cb.size);
    if (handle >= 0)
        target->SetCBConstant(handle, binding.gpuIndex, m.GetPtr(), 64);
}

// Everything a draw needs besides its vertex and index data. The matrices go before the constant
// buffers, because they may be written into one that UpdateBuffers then uploads.
inline void GfxDeviceGLES::PrepareDraw(bool thin)
{
    // The render target is bound lazily: the draw makes it current.
    m_Context->GetFramebuffer().Prepare();
    if (thin) [[likely]]
        UploadBuiltinMatrices();
    else
        UploadBuiltinMatricesWhole();
    ConstantBufferTargetGLES* target = GetConstantBufferTargetGLES();
    // The device's own buffers without an entry have nothing to upload.
    if (target != nullptr && (target != &m_State.constantBuffers || m_State.constantBuffers.GetCount() != 0))
        target->UpdateBuffers();
    // Only devices with compute shaders can have random write targets, so others skip the call.
    if (m_Caps.supportsComputeShaders)
        BindRandomWriteTargets();
}

void GfxDeviceGLES::BeforeDrawCall() { PrepareDraw(m_ThinDrawPath); }

// Primitives follow the index count when indexed, vertices always the range's vertex count. A quad
// of 6 indices and 4 vertices drawn as triangles in 10 instances adds 20 primitives and 40
// vertices.
void GfxDeviceGLES::AddDrawStats(const DrawBuffersRange& range, bool indexed, int64_t instances, bool newBatch)
{
    const int count = static_cast<int>(indexed ? range.indexCount : range.vertexCount);
    // The counters are 32-bit: a product past them stays at the limit.
    const int64_t primitives = static_cast<int64_t>(GetDrawPrimitiveCountGLES(range.topology, count)) * instances;
    const int64_t vertices = static_cast<int64_t>(range.vertexCount) * instances;
    m_Stats.AddDrawCall(static_cast<int>(std::min<int64_t>(primitives, 0x7FFFFFFF)), static_cast<int>(std::min<int64_t>(vertices, 0x7FFFFFFF)),
        newBatch);
}

__attribute__((hot)) void GfxDeviceGLES::DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
    const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
{
    if (vertexDecl == nullptr || drawRangeCount <= 0) [[unlikely]]
        return;
    const VertexDeclarationGLES* decl = AsVertexDeclarationGLES(vertexDecl);
    // An instance count of 0 stays on the short path and draws once, just as the whole path raises
    // 0 to 1.
    const DrawBuffersRange& range = drawRanges[0];
    // The frame's common draw: one indexed range, one instance, no points
    // (they switch the point size), no geometry stage (it checks the
    // topology) and a device that draws at a base vertex (the attributes are
    // set once, before the matrices). Its calls are those the whole path
    // makes for it, in the same order.
    if (drawRangeCount != 1 || indexBuf == nullptr || range.instanceCount > 1 || range.topology == kPrimitivePoints ||
        m_ActiveProgramHasGeometry || !m_Caps.gles.hasDrawBaseVertex || !m_ThinDrawPath) [[unlikely]]
    {
        DrawBuffersWhole(indexBuf, vertexStreams, vertexStreamCount, drawRanges, drawRangeCount, decl, channels);
        return;
    }
    const unsigned streamCount = vertexStreamCount > 0 ? static_cast<unsigned>(vertexStreamCount) : 0u;
    // The base passed here is 0 because the draw call adds range.baseVertex itself; giving it in
    // both places would shift the vertices twice.
    m_VertexState.Apply(*this, channels, decl, vertexStreams, 0, streamCount, range.vertexCount);
    PrepareDraw(true);
    const GLuint indexBuffer = GetBufferNameGLES(indexBuf);
    // The bind without the call when it is the bound one (a run of one mesh).
    if (m_Api.IsElementArrayBufferBound(indexBuffer)) [[likely]]
        MarkMatricesForIndexBufferGLES();
    else
        m_Api.BindElementArrayBuffer(indexBuffer);
    // With an index buffer bound, GL reads the pointer argument as a byte offset into it, not as
    // an address.
    m_Api.DrawElementsOnce(range.topology, reinterpret_cast<const void*>(static_cast<uintptr_t>(range.firstIndexByte)),
        static_cast<GLsizei>(range.indexCount), static_cast<GLint>(range.baseVertex));
    if (m_Stats.IsCollecting())
    {
        // A triangle list's counts inline, as AddDrawStats makes them.
        if (range.topology == kPrimitiveTriangles) [[likely]]
            m_Stats.AddDrawCall(static_cast<int>(range.indexCount) / 3, static_cast<int>(std::min<uint32_t>(range.vertexCount, 0x7FFFFFFFu)), true);
        else
            AddDrawStats(range, true, 1, true);
    }
    RecordBufferRenderGLES(indexBuf);
    for (unsigned i = 0; i < streamCount; i++)
        RecordBufferRenderGLES(vertexStreams[i].buffer);
    if (m_State.constantBuffers.GetCount() != 0)
        m_State.constantBuffers.RecordRender();
}

// Handles what the short path leaves out: several ranges, instances, points, geometry stages,
// draws without indices, and devices that cannot draw at a base vertex.
__attribute__((noinline)) void GfxDeviceGLES::DrawBuffersWhole(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams,
    int vertexStreamCount, const DrawBuffersRange* drawRanges, int drawRangeCount, const VertexDeclarationGLES* decl,
    const ChannelAssigns& channels)
{
    const GraphicsCapsGLES& g = m_Caps.gles;
    // The attributes may be set once for all ranges, so they are given the largest vertex count
    // among them.
    unsigned maxVertexCount = 0;
    for (int i = 0; i < drawRangeCount; i++)
        maxVertexCount = std::max(maxVertexCount, drawRanges[i].vertexCount);
    const unsigned streamCount = vertexStreamCount > 0 ? static_cast<unsigned>(vertexStreamCount) : 0u;
    if (g.hasDrawBaseVertex)
        ApplyVertexState(channels, decl, vertexStreams, 0, streamCount, maxVertexCount);
    PrepareDraw(m_ThinDrawPath);
    const GLuint indexBuffer = GetBufferNameGLES(indexBuf);
    // Starts at -1 so that a first range with base vertex 0 still sets its attributes. On a device
    // without base vertex draws, ranges at 0, 0 and 400 set them for the first and the third only.
    int64_t previousBaseVertex = -1;
    for (int i = 0; i < drawRangeCount; i++)
    {
        const DrawBuffersRange& range = drawRanges[i];
        GLint baseVertex = static_cast<GLint>(range.baseVertex);
        if (!g.hasDrawBaseVertex)
        {
            if (previousBaseVertex != static_cast<int64_t>(range.baseVertex))
                ApplyVertexState(channels, decl, vertexStreams, range.baseVertex, streamCount, maxVertexCount);
            previousBaseVertex = range.baseVertex;
            // The base is already in the attribute offsets, so the draw must not add it again.
            baseVertex = 0;
        }
        if (m_ActiveProgram != nullptr && m_ActiveProgram->HasStage(GlslGpuProgramGLES::kStageGeometry)
            && m_ActiveProgram->GetGeometryInputTopology() != range.topology)
            LogRepeatingStringWithFlags("The given primitive topology does not match with the topology expected by the geometry shader", 256);
        // The switch is on for this range alone, as the next one may hold another topology.
        const bool points = range.topology == kPrimitivePoints && g.hasES3DrawPath;
        if (points)
            m_Api.Enable(gl::kProgramPointSize);
        const bool indexed = indexBuf != nullptr;
        // GL takes a signed 32-bit count, so larger values are held at its limit, and 0 is drawn
        // as one instance.
        const GLsizei instances = static_cast<GLsizei>(std::min<uint32_t>(std::max<uint32_t>(range.instanceCount, 1u), 0x7FFFFFFFu));
        if (indexed)
        {
            m_Api.BindElementArrayBuffer(indexBuffer);
            m_Api.DrawElements(range.topology, reinterpret_cast<const void*>(static_cast<uintptr_t>(range.firstIndexByte)),
                static_cast<GLsizei>(range.indexCount), baseVertex, instances);
        }
        else
            m_Api.DrawArrays(range.topology, static_cast<GLint>(range.firstVertex), static_cast<GLsizei>(range.vertexCount), instances);
        if (points)
            m_Api.Disable(gl::kProgramPointSize);
        // The ranges of one call count as a single batch, opened by the first.
        if (m_Stats.IsCollecting())
            AddDrawStats(range, indexed, instances, i == 0);
    }
    RecordBufferRenderGLES(indexBuf);
    for (unsigned i = 0; i < streamCount; i++)
        RecordBufferRenderGLES(vertexStreams[i].buffer);
    m_State.constantBuffers.RecordRender();
}

// Draws without applying any vertex declaration, so the vertex shader has to make its positions
// itself, for instance from the vertex index. The usual preparation still runs; no draw statistics
// are added here.
void GfxDeviceGLES::DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    BeforeDrawCall();
    m_Api.DrawArrays(topology, 0, vertexCount, instanceCount);
    m_State.constantBuffers.RecordRender();
}
