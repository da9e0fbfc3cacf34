#pragma once
// Camera (class 20, a Behaviour): the component that looks at the scene. It
// holds the projection (perspective or orthographic), the viewport, the clear
// settings, the culling mask and distances, the target (the screen, a render
// texture or explicit render buffers), the stereo settings, and the matrices
// derived from them.
//
// Matrices: every cached matrix is recomputed on read only while it is dirty
// and implicit (derived from the parameters); a matrix a script set is
// returned as set until the matching Reset call. World-to-camera is
// scale(1, 1, -1) x the transform's world-to-local matrix without scale, so
// camera space looks down -z. The getters are const: they refresh the
// caches, which is why the copiable state is mutable.
//
// Registration: while its game object is active and it is enabled, the
// camera is in the render manager's lists (AddToManager/RemoveFromManager);
// a depth or target change re-sorts it. The VR device reads and steers the
// camera through IVRCamera. Main thread only.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class RenderTexture;
class Shader;
class Texture;
class Camera;
class CullResults;
class Material;
class RenderLoop;
class RenderNodeQueue;
class IntermediateRenderers;
class RenderEventsContext;
class SharedRendererScene;
struct CameraRenderingParams;
struct ShaderPassContext;
struct ShadowMapCache;
class Plane;
struct CullingParameters;

// What a cull is asked to do (Camera::CustomCull).
struct CameraCullingParameters
{
    enum
    {
        kCullFlagForceEvenIfCameraIsNotActive = 1,
        kCullFlagOcclusionCull = 2,
        kCullFlagNeedsLighting = 4,
        kCullFlagStereo = 8
    };
    Camera* camera = nullptr;
    Shader* replacementShader = nullptr;
    int32_t replacementTagID = -1;
    uint32_t cullFlags = 0;
    int32_t umbraQueryOptions[2] = { 0, 0 };
};

// The few settings a temporary render (a screenshot pass, a preview) swaps in and back.
struct CameraTemporarySettings
{
    int32_t renderingPath;
    float fieldOfView;
    float aspect;
    bool implicitAspect;
    bool implicitFieldOfView;
};

class Camera : public Behaviour, public IVRCamera
{
    REGISTER_DERIVED_CLASS(Camera, Behaviour, 20, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    enum ClearFlags { kClearSkybox = 1, kClearSolidColor = 2, kClearDepthOnly = 3, kClearNothing = 4 };
    enum RenderingPath { kRenderPathUsePlayerSettings = -1, kRenderPathVertex = 0, kRenderPathForward = 1,
                         kRenderPathPrePass = 2, kRenderPathDeferred = 3 };
    enum DepthTextureMode { kDepthTexDepthBit = 1, kDepthTexDepthNormalsBit = 2, kDepthTexMotionVectorsBit = 4 };
    enum StereoEye { kStereoEyeLeft = 0, kStereoEyeRight = 1, kStereoEyeMono = 2 };
    enum TargetEyeMask { kTargetEyeNone = 0, kTargetEyeLeft = 1, kTargetEyeRight = 2, kTargetEyeBoth = 3 };
    enum { kMaxColorBuffers = 8, kNumLayers = 32 };
    // What a render is asked to do (Render and its steps).
    enum RenderFlag
    {
        // A script or cube-map render: post layers, final image effects, the
        // GUI layer and the after-everything event run even when disabled.
        kRenderFlagStandalone = 1,
        kRenderFlagSinglePassStereo = 2,
        kRenderFlagSetRenderTarget = 4,
        kRenderFlagPrepareImageFilters = 8,
        kRenderFlagDontRestoreRenderState = 0x10,
        kRenderFlagSetRenderTargetFinal = 0x20,
        // No "OnPreRender"/"OnPostRender" and no GUI layer.
        kRenderFlagExplicitShaderReplace = 0x40,
        kRenderFlagDontCopyTargetTexture = 0x80
    };
    // Draws a render's nodes in place of the render loop.
    typedef void CustomRenderFunction(Camera& camera, RenderLoop& loop, RenderNodeQueue& queue);

    // Everything CopyFrom copies. Construction gives every default; Reset
    // restores all but the construction-only ones (culling and event masks,
    // layer distances, implicit flags, occlusion culling, spherical layer
    // culling, stereo separation and convergence, camera type, mirror mode).
    struct CopiableState
    {
        CopiableState();
        void Reset();

        Matrix4x4f worldToCameraMatrix;
        Matrix4x4f projectionMatrix;
        Matrix4x4f worldToClipMatrix;
        Matrix4x4f skyboxProjectionMatrix;
        float m_FieldOfView;
        Matrix4x4f stereoViewMatrices[2];
        Matrix4x4f stereoProjectionMatrices[2];
        Matrix4x4f stereoWorldToClipMatrices[2];
        Matrix4x4f cullingMatrix;
        PPtr<RenderTexture> m_TargetTexture;
        RenderSurfaceHandle targetColorBuffers[kMaxColorBuffers];
        int32_t targetColorBufferCount;
        RenderSurfaceHandle targetDepthBuffer;
        RenderTexture* targetBuffersOriginatedFrom[kMaxColorBuffers];
        int32_t m_TargetDisplay;
        int32_t m_TargetEye;
        PPtr<Shader> replacementShader;
        KorviStr replacementTag;
        uint32_t m_ClearFlags;
        ColorRGBAf m_BackGroundColor;
        Rectf m_NormalizedViewPortRect;
        uint32_t m_CullingMask;
        uint32_t eventMask;
        float m_Depth;
        Vector3f velocity;
        Vector3f lastPosition;
        float m_OrthographicSize;
        float m_NearClip;
        float m_FarClip;
        int32_t m_RenderingPath;
        float layerCullDistances[kNumLayers];
        float m_Aspect;
        int32_t opaqueSortMode;
        int32_t transparencySortMode;
        uint32_t depthTextureMode;
        bool dirtyWorldToCameraMatrix;
        bool dirtyProjectionMatrix;
        bool dirtyWorldToClipMatrix;
        bool dirtySkyboxProjectionMatrix;
        bool implicitWorldToCameraMatrix;
        bool implicitProjectionMatrix;
        bool implicitSkyboxProjectionMatrix;
        bool implicitStereoViewMatrices;
        bool implicitStereoProjectionMatrices;
        bool implicitCullingMatrix;
        bool implicitAspect;
        bool implicitFieldOfView;
        bool m_Orthographic;
        bool m_OcclusionCulling;
        bool layerCullSpherical;
        bool m_HDR;
        bool usingHDR;
        bool clearStencilAfterLightingPass;
        float m_StereoSeparation;
        float m_StereoConvergence;
        int32_t cameraType;
        bool m_StereoMirrorMode;
    };

    // One explicit render buffer as a script gives it: its surface (null
    // stands for the back buffer's) and the render texture it belongs to
    // (null for the screen).
    struct ScriptRenderBuffer
    {
        RenderSurfaceBase* surface = nullptr;
        RenderTexture* texture = nullptr;
    };

    Camera(const MemLabelId& label, ObjectCreationMode mode);
    ~Camera() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // --- projection settings and their setters (each marks what it changes)
    float GetFov() const;
    void SetFov(float degrees);
    void ResetFieldOfView();
    float GetNear() const override { return m_State.m_NearClip; }
    void SetNear(float distance);
    float GetFar() const override { return m_State.m_FarClip; }
    void SetFar(float distance);
    float GetOrthographicSize() const { return m_State.m_OrthographicSize; }
    void SetOrthographicSize(float size);
    bool GetOrthographic() const { return m_State.m_Orthographic; }
    void SetOrthographic(bool orthographic);
    float GetAspect() const override;
    void SetAspect(float aspect);
    // Width over height of GetCameraRect(true), 1 without a height.
    void ResetAspect();
    void WindowSizeHasChanged();

    const Rectf& GetNormalizedViewportRect() const { return m_State.m_NormalizedViewPortRect; }
    void SetNormalizedViewportRect(const Rectf& rect) override;
    // In pixels of the target rectangle; all zero when that is empty.
    void SetScreenViewportRect(const Rectf& pixels);
    int GetTargetDisplay() const { return m_State.m_TargetDisplay; }
    void SetTargetDisplay(int display);
    float GetDepth() const { return m_State.m_Depth; }
    void SetDepth(float depth);

    int GetClearFlags() const { return static_cast<int>(m_State.m_ClearFlags); }
    void SetClearFlags(int flags) { m_State.m_ClearFlags = static_cast<uint32_t>(flags); }
    const ColorRGBAf& GetBackgroundColor() const { return m_State.m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBAf& color) { m_State.m_BackGroundColor = color; }
    uint32_t GetCullingMask() const { return m_State.m_CullingMask; }
    void SetCullingMask(uint32_t mask) { m_State.m_CullingMask = mask; }
    uint32_t GetEventMask() const { return m_State.eventMask; }
    void SetEventMask(uint32_t mask) { m_State.eventMask = mask; }
    int GetRenderingPath() const { return m_State.m_RenderingPath; }
    void SetRenderingPath(int path) { m_State.m_RenderingPath = path; }
    uint32_t GetDepthTextureMode() const { return m_State.depthTextureMode; }
    // Motion vectors without depth warn and add the depth bit.
    void SetDepthTextureMode(uint32_t mode);
    bool GetHDR() const { return m_State.m_HDR; }
    void SetHDR(bool hdr) { m_State.m_HDR = hdr; }
    bool GetOcclusionCulling() const { return m_State.m_OcclusionCulling; }
    void SetOcclusionCulling(bool value) { m_State.m_OcclusionCulling = value; }
    const float* GetLayerCullDistances() const { return m_State.layerCullDistances; }
    int GetCameraType() const { return m_State.cameraType; }
    void SetCameraType(int type) { m_State.cameraType = type; }
    int GetStereoTargetEye() const { return m_State.m_TargetEye; }
    void SetStereoTargetEye(int mask);
    float GetStereoConvergence() const { return m_State.m_StereoConvergence; }
    bool GetStereoMirrorMode() const { return m_State.m_StereoMirrorMode; }
    // Plain stores for the script API: these settings are read when the
    // camera next renders, so nothing else needs to know of the change.
    void SetStereoSeparation(float separation) { m_State.m_StereoSeparation = separation; }
    void SetStereoConvergence(float convergence) { m_State.m_StereoConvergence = convergence; }
    void SetStereoMirrorMode(bool mirror) { m_State.m_StereoMirrorMode = mirror; }
    int GetOpaqueSortMode() const { return m_State.opaqueSortMode; }
    void SetOpaqueSortMode(int mode) { m_State.opaqueSortMode = mode; }
    int GetTransparencySortMode() const { return m_State.transparencySortMode; }
    void SetTransparencySortMode(int mode) { m_State.transparencySortMode = mode; }
    bool GetClearStencilAfterLightingPass() const { return m_State.clearStencilAfterLightingPass; }
    void SetClearStencilAfterLightingPass(bool clear) { m_State.clearStencilAfterLightingPass = clear; }
    const Vector3f& GetVelocity() const { return m_State.velocity; }

    PPtr<Shader> GetReplacementShader() const { return m_State.replacementShader; }
    const KorviStr& GetReplacementTag() const { return m_State.replacementTag; }
    void SetReplacementShader(PPtr<Shader> shader, const KorviStr& tag);
    void ResetReplacementShader();

    void GetTemporarySettings(CameraTemporarySettings& settings) const;
    void SetTemporarySettings(const CameraTemporarySettings& settings);
    bool IsCurrentlyRendering() const { return m_IsRendering; }
    // The far plane or the quality level's shadow distance, whichever is smaller.
    float CalculateShadowDistance() const;

    // --- matrices (Camera matrix reads; see the header's opening note)
    Matrix4x4f GetWorldToCameraMatrix() const override;
    const Matrix4x4f& GetWorldToCameraMatrixRef() const;
    const Matrix4x4f& GetCameraToWorldMatrix() const;
    const Matrix4x4f& GetProjectionMatrix() const;
    void GetImplicitProjectionMatrix(float nearPlane, Matrix4x4f& out) const;
    void GetImplicitProjectionMatrix(float nearPlane, float farPlane, float fov, float aspect, Matrix4x4f& out) const;
    void GetSkyboxProjectionMatrix(float nearPlane, Matrix4x4f& out) const;
    const Matrix4x4f& GetWorldToClipMatrix() const;
    void GetClipToWorldMatrix(Matrix4x4f& out) const;
    Matrix4x4f GetCullingMatrix() const;
    Matrix4x4f GetNonJitteredProjectionMatrix() const;
    float GetProjectionNear() const;
    float GetProjectionFar() const;
    const Matrix4x4f& GetPreviousViewProjectionMatrix() const { return m_PreviousViewProjectionMatrix; }
    void UpdatePreviousViewProjectionMatrix();

    void SetWorldToCameraMatrix(const Matrix4x4f& matrix);
    void ResetWorldToCameraMatrix();
    // A matrix without an oblique near plane is also the skybox projection.
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    void ResetProjectionMatrix();
    static bool HasObliqueNearPlane(const Matrix4x4f& projection);
    bool IsImplicitProjectionMatrix() const { return m_State.implicitProjectionMatrix; }
    bool IsImplicitSkyboxProjectionMatrix() const { return m_State.implicitSkyboxProjectionMatrix; }
    void SetCullingMatrix(const Matrix4x4f& matrix);
    void ResetCullingMatrix();
    void SetNonJitteredProjectionMatrix(const Matrix4x4f& matrix);

    float GetStereoSeparation() const override;
    bool GetStereoEnabled() const;
    const Matrix4x4f& GetStereoViewMatrix(int eye) const;
    const Matrix4x4f& GetStereoProjectionMatrix(int eye) const;
    const Matrix4x4f& GetStereoWorldToClipMatrix(int eye) const;
    void GetStereoSkyboxProjectionMatrix(int eye, float nearPlane, Matrix4x4f& out) const;
    void SetStereoViewMatrix(int eye, const Matrix4x4f& matrix);
    void SetStereoProjectionMatrix(int eye, const Matrix4x4f& matrix);
    void ResetStereoViewMatrices();
    void ResetStereoProjectionMatrices();

    // false for a degenerate viewport, clip range or projection.
    bool IsValidToRender() const;

    // --- rectangles and conversions
    // The size the camera renders into, at origin 0: the target texture, an
    // explicit colour buffer, the VR eye texture or the screen.
    Rectf GetTargetRect() const;
    // The viewport on the target, clamped to it: in pixels when zeroOrigin is
    // true (always, so far), never negative.
    Rectf GetCameraRect(bool zeroOrigin) const;
    RectInt GetScreenViewportRectInt() const;
    Vector3f ViewportToScreenPoint(const Vector3f& viewport) const;
    Vector3f ScreenToViewportPoint(const Vector3f& screen) const;
    Vector3f ScreenToWorldPoint(const Vector3f& screen, bool* success = nullptr) const;
    Vector3f ViewportToWorldPoint(const Vector3f& viewport) const;
    Vector3f WorldToScreenPoint(const Vector3f& world, bool* success = nullptr) const;
    Vector3f WorldToViewportPoint(const Vector3f& world) const;
    Vector3f ViewportToCameraPoint(const Vector3f& viewport) const;
    // A normalized direction; from the camera position along +z when an unprojection fails.
    void ScreenPointToRay(const Vector2f& screen, Vector3f& origin, Vector3f& direction) const;
    void ViewportPointToRay(const Vector2f& viewport, Vector3f& origin, Vector3f& direction) const;
    float CalculateNearPlaneWorldSpaceLength() const;
    float CalculateFarPlaneWorldSpaceLength() const;
    // Camera-space vectors through the corners of rect at z = distance.
    void CalculateViewportRayVectors(const Rectf& rect, float distance, int eye, Vector3f out[4]) const;

    // --- targets
    PPtr<RenderTexture> GetTargetTexture() const { return m_State.m_TargetTexture; }
    bool HasTargetTexture() const;
    // The texture's surfaces, or the back buffer's for null, as one colour buffer.
    void SetTargetTexture(PPtr<RenderTexture> texture);
    bool SetTargetBuffers(int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture* const* textures);
    // Refuses (an error, nothing changed) counts outside 1..8, buffers mixed
    // between render textures and the screen, and buffers of unequal size.
    bool SetTargetBuffersScript(int count, const ScriptRenderBuffer* colors, const ScriptRenderBuffer& depth);
    // Refuses (an error, nothing changed) counts outside 1..8: the count
    // may come from a script or a command buffer and indexes arrays of 8.
    bool SetTargetTextureBuffers(PPtr<RenderTexture> texture, int count, const RenderSurfaceHandle* colors,
                                 RenderSurfaceHandle depth, RenderTexture* const* textures);
    int GetTargetColorBufferCount() const { return m_State.targetColorBufferCount; }
    RenderSurfaceHandle GetTargetColorBuffer(int index) const { return m_State.targetColorBuffers[index]; }
    RenderSurfaceHandle GetTargetDepthBuffer() const { return m_State.targetDepthBuffer; }
    void OnRenderTextureDestroyed(PPtr<RenderTexture> texture);
    void OnRenderSurfaceDestroyed(RenderSurfaceHandle surface, PPtr<RenderTexture> texture);

    // --- per frame
    void UpdateVelocity();
    // --- culling (CameraCulling.cpp): the results stay invalid when the
    // camera is culling already, not valid to render, or was disabled by
    // its own "OnPreCull" (unless the request forces the cull).
    void Cull(CullResults& results, bool stereo = false);
    void StandaloneCull(Shader* replacementShader, const KorviStr& replacementTag, CullResults& results);
    void CustomCull(const CameraCullingParameters& request, CullResults& results);
    void PrepareCullingParameters(const CameraCullingParameters& request, int renderingPath, CullResults& results);
    void PrepareCullingParametersRendererArrays(const CameraCullingParameters& request, CullResults& results);
    void PrepareSceneCullingParameters(const CameraCullingParameters& request, int renderingPath, CullResults& results);
    void CalculateCullingParameters(CullingParameters& parameters) const;
    void CalculateFrustumPlanes(Plane* planes, const Matrix4x4f& cullingMatrix, float farDistance, float& baseFarDistance, bool force) const;
    void CalculateFarCullDistances(float* distances, float baseFarDistance) const;
    void PrepareLODCullingData(CullResults& results);
    // The forward path for deferred or pre-pass requests this player lacks.
    int CalculateRenderingPath() const;
    bool IsCulling() const { return m_IsCulling; }
    void SetCullingInProgress(bool culling) { m_IsCulling = culling; }
    bool GetLayerCullSpherical() const { return m_State.layerCullSpherical; }
    void SetLayerCullSpherical(bool spherical) { m_State.layerCullSpherical = spherical; }
    void SetLayerCullDistances(const float* distances);
    // --- rendering (CameraRender.cpp): one culled camera into its target.
    // Nothing for a camera not valid to render or invalid cull results; a
    // camera rendered from within its own render warns and draws nothing.
    void Render(CullResults& results, ShaderPassContext& passContext, const CameraRenderingParams* params, int renderFlags);
    void Render(CullResults& results, ShaderPassContext& passContext, int renderFlags);
    void DoRender(CullResults& results, const SharedRendererScene& scene, int renderFlags, CustomRenderFunction* function,
                  RenderNodeQueue* queue);
    void SetupRender(ShaderPassContext& passContext, const CameraRenderingParams& params, int renderFlags);
    void SetupRender(ShaderPassContext& passContext, int renderFlags);
    // True when the first active colour surface is the back buffer.
    bool ApplyRenderTexture();
    // The intermediate target's size, else the camera's rectangle.
    Rectf GetRenderRectangle() const;
    void DoRenderPostLayers(CullResults& results, ShaderPassContext& passContext, bool singlePassStereo);
    // --- renders on request (CameraStandaloneRender.cpp)
    // Cull and render now, restoring the global rendering state afterwards
    // unless kRenderFlagDontRestoreRenderState is given.
    void StandaloneRender(int renderFlags, Shader* replacementShader, const KorviStr& replacementTag);
    // The faces of faceMask (bit i: face i) into a readable RGB24/ARGB32
    // cube map or a cube render texture; false (with an error) when the
    // texture is neither or the render cannot be made.
    bool StandaloneRenderToCubemap(Texture* texture, int faceMask, SceneNodeFilter nodeFilter = nullptr, void* filterUserData = nullptr);
    // Current camera, then SetupRender with the standalone and set-target flags.
    void StandaloneSetup(ShaderPassContext& passContext);
    // Each eye in turn through the VR device.
    void RenderStereo(int renderFlags);
    struct MatrixState
    {
        Matrix4x4f worldToCamera;
        Matrix4x4f projection;
        Matrix4x4f skyboxProjection;
        bool implicitWorldToCamera;
        bool implicitProjection;
        bool implicitSkyboxProjection;
    };
    void SaveMatrixState(MatrixState& state) const;
    // Marks every cached matrix dirty.
    void RestoreMatrixState(const MatrixState& state);
    // Back to the camera's own matrices, then the eye's stereo view and projection.
    void UseStereoEyeMatrices(const MatrixState& own, int eye);
    // The eyes a stereo render draws: begin .. end - 1 (0 left, 1 right).
    int GetStereoEyeBegin() const;
    int GetStereoEyeEnd() const;
    bool GetStereoSingleCullEnabled() const;
    void RenderHaloAndLensFlare(const CullResults* results, ShaderPassContext& passContext);
    void DoRenderGUILayer();
    void CleanupAfterRendering(CullResults* results);
    // Type 2 is the current render target; other types the render loop's buffers.
    RenderTexture* GetBuiltinRenderTexture(int type);
    RenderTexture* GetCurrentTargetTexture() const { return m_CurrentTargetTexture; }
    // Where the render goes on drawing (the opaque image filters move it).
    void SetCurrentTargetTexture(RenderTexture* texture) { m_CurrentTargetTexture = texture; }
    bool CalculateUsingHDR() const;
    // Why CalculateUsingHDR refuses, in order.
    std::vector<const char*> GetHDRWarnings() const;
    bool CalculateNeedsToRenderIntoRT() const;
    int CalculateAntiAliasingForRT() const;
    bool GetUsesScreenForCompositing(bool needsRenderTexture) const;
    bool CalculateCanDoShadows() const;
    bool GetUsingHDR() const { return m_State.usingHDR; }
    // Single-pass stereo is not supported by this player.
    void BeginSinglePassStereo(bool) {}
    void EndSinglePassStereo(bool) {}
    bool GetSinglePassStereo() const { return false; }
    RenderLoop* GetRenderLoop() const { return m_RenderLoop; }
    ShadowMapCache& GetShadowMapCache();

    // --- depth textures, clears and the sky (CameraRender.cpp)
    void UpdateDepthTextures(CullResults& results, const SharedRendererScene& scene, bool singlePassStereo);
    void RenderDepthTexture(CullResults& results, const SharedRendererScene& scene, ShaderPassContext& passContext, bool singlePassStereo);
    void RenderDepthNormalsTexture(CullResults& results, const SharedRendererScene& scene, ShaderPassContext& passContext,
                                   bool singlePassStereo);
    // Both temporary textures back to the pool, forgotten.
    void CleanupDepthTextures();
    RenderTexture* GetDepthTexture() const { return m_DepthTexture; }
    RenderTexture* GetDepthNormalsTexture() const { return m_DepthNormalsTexture; }
    // Clears as m_ClearFlags says, then draws the sky.
    void Clear();
    // Clears without the sky (black where the sky will be drawn).
    void ClearNoSkybox(bool colorOnly);
    // The sky, when the clear flags ask for it and a sky material exists.
    void RenderSkybox();
    // An enabled Skybox component's material, else the scene's.
    Material* GetSkyboxMaterial() const;
    // The renderers only this camera sees, cleared after each of its renders.
    IntermediateRenderers& GetIntermediateRenderers() { return *m_IntermediateRenderers; }
    // The command buffers attached to the camera's 23 events (RenderCameraEventType).
    RenderEventsContext& GetRenderEventsContext() { return *m_RenderEvents; }
    // Flatten, then execute, the buffers of one event (CameraRender.cpp);
    // nothing without buffers.
    void PrepareRenderEventCB(int event, ShaderPassContext& passContext, RenderNodeQueue& queue);
    void InvokeRenderEventCB(int event, ShaderPassContext& passContext, RenderNodeQueue& queue);
    // Both with a fresh node queue of the temporary label.
    void RaiseRenderEvent(int event, ShaderPassContext& passContext);
    void ClearIntermediateRenderers(size_t startIndex = 0);
    void CopyFrom(const Camera& other);
    // The filters scripts attach to the camera; its render loop owns them.
    ImageFilters& GetImageFilters();

    // --- IVRCamera
    Transform* GetVRTransform() override;
    float GetFieldOfView() const override { return GetFov(); }
    bool GetMonoscopicLeftEye() const override { return false; }
    bool IsEnabledAndRendersToHMD() const override;
    // Held by reference: the eye textures can go before the camera hears of it.
    void SetVRTargetTexture(RenderTexture* texture) override;

    const CopiableState& GetCopiableState() const { return m_State; }

    static void TransformChanged(void* receiver, int messageID, MessageData& data);

private:
    // The inverse of one of the state's matrices, made again only after the
    // places that write that matrix have called Invalidate: repeated queries
    // on an unchanged camera cost nothing.
    struct CachedInverse
    {
        Matrix4x4f inverse;
        bool valid = false;
        const Matrix4x4f& Get(const Matrix4x4f& matrix);
        void Invalidate() { valid = false; }
    };

    // Every target sits at the origin; its size is whole pixels.
    struct TargetSize
    {
        int width;
        int height;
    };
    TargetSize GetTargetSize() const;
    // GetScreenViewportRectInt's slow path: the target size taken again.
    RectInt RefreshScreenViewport() const;

    // The integer viewport of the last target size and normalized rectangle
    // it was made from. The size lives outside the camera (screen, device,
    // eye textures): a screen target is trusted while the screen manager's
    // size-change count stays and no colour buffer or VR device is set; any
    // other target's size is taken every query, and the rectangle
    // arithmetic and the conversions run only when it or the rectangle changed.
    struct CachedViewport
    {
        TargetSize target = {0, 0};
        Rectf normalized;
        RectInt pixels;
        uint32_t screenSizeCount = 0;
        uint32_t vrDeviceCount = 0;
        bool fromScreen = false;
        bool valid = false;
    };

    // What every point conversion reads, trusted on one check: current
    // stays true while the cached matrices, both inverses and the screen
    // viewport are up to date. The camera's own changes clear it
    // (InvalidatePointQueries); the screen size and the VR device live
    // outside the camera and are compared by their change counts. It is
    // never set for a colour-buffer or VR eye target, whose size changes
    // without notice.
    struct PointQueryState
    {
        RectInt viewport;
        uint32_t screenSizeCount = 0;
        uint32_t vrDeviceCount = 0;
        bool current = false;
    };
    // The viewport, with m_CameraToWorld, m_ClipToWorld and the state's
    // world-to-clip matrix up to date (Camera.cpp, inline there).
    RectInt PreparePointQuery() const;
    RectInt RefreshPointQueries() const;
    void InvalidatePointQueries() const { m_PointQueries.current = false; }

    void MarkProjectionDirty();
    bool IsRegisteredWithRenderManager() const;
    Vector3f GetCameraPosition() const;

    mutable CopiableState m_State;
    // This render's target (null for the screen) and the loop that draws it.
    RenderTexture* m_CurrentTargetTexture = nullptr;
    RenderTexture* m_DepthTexture = nullptr;
    RenderTexture* m_DepthNormalsTexture = nullptr;
    RenderLoop* m_RenderLoop = nullptr;
    ShadowMapCache* m_ShadowMapCache = nullptr;
    IntermediateRenderers* m_IntermediateRenderers = nullptr;
    RenderEventsContext* m_RenderEvents = nullptr;
    bool m_IsRendering;
    bool m_IsRenderingStereo;
    bool m_IsCulling;
    bool m_NonJitteredProjectionSet;
    Matrix4x4f m_PreviousViewProjectionMatrix;
    Matrix4x4f m_NonJitteredProjectionMatrix;
    mutable CachedInverse m_CameraToWorld;
    mutable CachedInverse m_ClipToWorld;
    mutable CachedViewport m_ScreenViewport;
    mutable PointQueryState m_PointQueries;
};

// The script side's static camera events, raised right after the camera's
// own "OnPreCull", "OnPreRender" and "OnPostRender" messages: set by the
// script bindings once a script domain can run them, null without them.
enum CameraScriptEvent { kCameraScriptPreCull = 0, kCameraScriptPreRender, kCameraScriptPostRender };
typedef void (*CameraScriptEventHook)(Camera& camera, CameraScriptEvent event);
// Answers the hook it replaces.
CameraScriptEventHook SetCameraScriptEventHook(CameraScriptEventHook hook);
void RaiseCameraScriptEvent(Camera& camera, CameraScriptEvent event);

// Clears depth (when asked) and draws the camera's sky with its skybox
// projection; nothing without a camera or a sky material.
void ClearWithSkybox(bool clearDepth, Camera* camera);
// The clear every camera clear goes through, scissored to rect (see Camera::Clear).
void ClearCameraTarget(int clearFlags, const ColorRGBAf& color, bool hasSkyboxMaterial, bool colorOnly, const RectInt& rect);
// Gives the render loops the camera's clear, sky and set-up steps.
void InstallCameraRenderLoopSteps();

// The stored culling mask: a v1 mask with layer 5 set gains layers 16-31.
struct CameraCullingMaskField
{
    uint32_t& bits;
    static const char* GetTypeString() { return "BitField"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(bits, "m_Bits", 0x400001);
        if (transfer.IsReading() && transfer.IsOldVersion(1) && (bits & (1u << 5)) != 0)
            bits |= 0xFFFF0000u;
    }
};
