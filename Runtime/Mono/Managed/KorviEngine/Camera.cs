// The camera as scripts see it: the per-camera events the engine raises while
// it renders each camera, the enumerations of its settings, and the public
// forms of its internal native calls.
using System;
using System.Runtime.CompilerServices;

namespace KorviEngine
{
    public enum CameraClearFlags
    {
        Skybox = 1,
        Color = 2,
        SolidColor = 2,
        Depth = 3,
        Nothing = 4
    }

    public enum RenderingPath
    {
        UsePlayerSettings = -1,
        VertexLit = 0,
        Forward = 1,
        DeferredLighting = 2,
        DeferredShading = 3
    }

    public enum TransparencySortMode
    {
        Default = 0,
        Perspective = 1,
        Orthographic = 2
    }

    [Flags]
    public enum DepthTextureMode
    {
        None = 0,
        Depth = 1,
        DepthNormals = 2,
        MotionVectors = 4
    }

    [Flags]
    public enum CameraType
    {
        Game = 1,
        SceneView = 2,
        Preview = 4
    }

    [Flags]
    public enum StereoTargetEyeMask
    {
        None = 0,
        Left = 1,
        Right = 2,
        Both = 3
    }

    public partial class Camera
    {
        public enum StereoscopicEye
        {
            Left = 0,
            Right = 1
        }

        public delegate void CameraCallback(Camera cam);

        public static CameraCallback onPreCull;
        public static CameraCallback onPreRender;
        public static CameraCallback onPostRender;

        static void FireOnPreCull(Camera cam)
        {
            if (onPreCull != null)
                onPreCull(cam);
        }

        static void FireOnPreRender(Camera cam)
        {
            if (onPreRender != null)
                onPreRender(cam);
        }

        static void FireOnPostRender(Camera cam)
        {
            if (onPostRender != null)
                onPostRender(cam);
        }

        public void SetTargetBuffers(RenderBuffer colorBuffer, RenderBuffer depthBuffer)
        {
            SetTargetBuffersImpl(ref colorBuffer, ref depthBuffer);
        }

        public void SetTargetBuffers(RenderBuffer[] colorBuffer, RenderBuffer depthBuffer)
        {
            SetTargetBuffersMRTImpl(colorBuffer, ref depthBuffer);
        }

        public void ResetWorldToCameraMatrix() { INTERNAL_CALL_ResetWorldToCameraMatrix(); }
        public void ResetProjectionMatrix() { INTERNAL_CALL_ResetProjectionMatrix(); }
        public void ResetAspect() { INTERNAL_CALL_ResetAspect(); }
        public void ResetFieldOfView() { INTERNAL_CALL_ResetFieldOfView(); }
        public void ResetReplacementShader() { INTERNAL_CALL_ResetReplacementShader(); }
        public void ResetCullingMatrix() { INTERNAL_CALL_ResetCullingMatrix(); }

        public Matrix4x4 GetStereoViewMatrix(StereoscopicEye eye)
        {
            Matrix4x4 value;
            INTERNAL_CALL_GetStereoViewMatrix(eye, out value);
            return value;
        }

        public void SetStereoViewMatrix(StereoscopicEye eye, Matrix4x4 matrix) { INTERNAL_CALL_SetStereoViewMatrix(eye, ref matrix); }

        public Matrix4x4 GetStereoProjectionMatrix(StereoscopicEye eye)
        {
            Matrix4x4 value;
            INTERNAL_CALL_GetStereoProjectionMatrix(eye, out value);
            return value;
        }

        public void SetStereoProjectionMatrix(StereoscopicEye eye, Matrix4x4 matrix) { INTERNAL_CALL_SetStereoProjectionMatrix(eye, ref matrix); }

        // The runtime inlines a method that calls a native call only when asked.
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Vector3 WorldToScreenPoint(Vector3 position)
        {
            Vector3 value;
            INTERNAL_CALL_WorldToScreenPoint(ref position, out value);
            return value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Vector3 WorldToViewportPoint(Vector3 position)
        {
            Vector3 value;
            INTERNAL_CALL_WorldToViewportPoint(ref position, out value);
            return value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Vector3 ViewportToWorldPoint(Vector3 position)
        {
            Vector3 value;
            INTERNAL_CALL_ViewportToWorldPoint(ref position, out value);
            return value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Vector3 ScreenToWorldPoint(Vector3 position)
        {
            Vector3 value;
            INTERNAL_CALL_ScreenToWorldPoint(ref position, out value);
            return value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Vector3 ScreenToViewportPoint(Vector3 position)
        {
            Vector3 value;
            INTERNAL_CALL_ScreenToViewportPoint(ref position, out value);
            return value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Vector3 ViewportToScreenPoint(Vector3 position)
        {
            Vector3 value;
            INTERNAL_CALL_ViewportToScreenPoint(ref position, out value);
            return value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Ray ViewportPointToRay(Vector3 position)
        {
            Ray value;
            INTERNAL_CALL_ViewportPointToRay(ref position, out value);
            return value;
        }

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        public Ray ScreenPointToRay(Vector3 position)
        {
            Ray value;
            INTERNAL_CALL_ScreenPointToRay(ref position, out value);
            return value;
        }

        public bool RenderToCubemap(RenderTexture cubemap, int faceMask = 63)
        {
            return Internal_RenderToCubemapRT(cubemap, faceMask);
        }

        public bool RenderToCubemap(Cubemap cubemap, int faceMask = 63)
        {
            return Internal_RenderToCubemapTexture(cubemap, faceMask);
        }

        // Clip plane in camera space.
        public Matrix4x4 CalculateObliqueMatrix(Vector4 clipPlane)
        {
            Matrix4x4 value;
            INTERNAL_CALL_CalculateObliqueMatrix(ref clipPlane, out value);
            return value;
        }

        // The object the pointer's ray hits first on the camera's culling and
        // event layers, through the 3D or the 2D physics module.
        internal GameObject RaycastTry(Ray ray, float distance, int queryTriggerInteraction)
        {
            return INTERNAL_CALL_RaycastTry(ref ray, distance, queryTriggerInteraction);
        }

        internal GameObject RaycastTry2D(Ray ray, float distance)
        {
            return INTERNAL_CALL_RaycastTry2D(ref ray, distance);
        }
    }
}

namespace KorviEngine.Rendering
{
    public enum OpaqueSortMode
    {
        Default = 0,
        FrontToBack = 1,
        NoDistanceSort = 2
    }

    // The points of a camera's render where command buffers run.
    public enum CameraEvent
    {
        BeforeDepthTexture = 0,
        AfterDepthTexture,
        BeforeDepthNormalsTexture,
        AfterDepthNormalsTexture,
        BeforeGBuffer,
        AfterGBuffer,
        BeforeLighting,
        AfterLighting,
        BeforeFinalPass,
        AfterFinalPass,
        BeforeForwardOpaque,
        AfterForwardOpaque,
        BeforeImageEffectsOpaque,
        AfterImageEffectsOpaque,
        BeforeSkybox,
        AfterSkybox,
        BeforeForwardAlpha,
        AfterForwardAlpha,
        BeforeImageEffects,
        AfterImageEffects,
        AfterEverything,
        BeforeReflections,
        AfterReflections
    }

    // The points of a light's shadow render where command buffers run.
    public enum LightEvent
    {
        BeforeShadowMap = 0,
        AfterShadowMap,
        BeforeScreenspaceMask,
        AfterScreenspaceMask
    }
}
