// Drawing from scripts: meshes through the render loop or at once, textures,
// blits, copies and render targets. The argument records and the overloads
// that fill in defaults are managed; the work is done by native calls.
using System;
using KorviEngine.Rendering;

namespace KorviEngine.Rendering
{
    public enum RenderBufferLoadAction
    {
        Load = 0,
        DontCare = 2
    }

    public enum RenderBufferStoreAction
    {
        Store = 0,
        DontCare = 1
    }
}

namespace KorviEngine
{
    internal struct Internal_DrawMeshMatrixArguments
    {
        public int layer, submeshIndex;
        public Matrix4x4 matrix;
        public int castShadows, receiveShadows;
        public int reflectionProbeAnchorInstanceID;
        public bool useLightProbes;
    }

    internal struct Internal_DrawMeshTRArguments
    {
        public int layer, submeshIndex;
        public Quaternion rotation;
        public Vector3 position;
        public int castShadows, receiveShadows;
        public int reflectionProbeAnchorInstanceID;
        public bool useLightProbes;
    }

    // The engine reads this record's fields by name.
    internal struct InternalDrawTextureArguments
    {
        public Rect screenRect;
        public Texture texture;
        public Rect sourceRect;
        public int leftBorder, rightBorder, topBorder, bottomBorder;
        public Color32 color;
        public Material mat;
    }

    public partial struct RenderBuffer
    {
        public RenderBufferLoadAction loadAction
        {
            get { return (RenderBufferLoadAction)RenderBufferHelper.GetLoadAction(ref this); }
            set { RenderBufferHelper.SetLoadAction(ref this, (int)value); }
        }
        public RenderBufferStoreAction storeAction
        {
            get { return (RenderBufferStoreAction)RenderBufferHelper.GetStoreAction(ref this); }
            set { RenderBufferHelper.SetStoreAction(ref this, (int)value); }
        }
        public IntPtr GetNativeRenderBufferPtr()
        {
            IntPtr value;
            RenderBufferHelper.INTERNAL_CALL_GetNativeRenderBufferPtr(m_BufferPtr, out value);
            return value;
        }
    }

    internal sealed partial class RenderBufferHelper {}

    public sealed partial class Graphics
    {
        [ThreadStatic] static Internal_DrawMeshMatrixArguments s_DrawMeshMatrixArguments;

        public static void DrawMesh(Mesh mesh, Matrix4x4 matrix, Material material, int layer, Camera camera = null, int submeshIndex = 0,
                                    MaterialPropertyBlock properties = null, ShadowCastingMode castShadows = ShadowCastingMode.On,
                                    bool receiveShadows = true, Transform probeAnchor = null, bool useLightProbes = true)
        {
            // The record is this thread's scratch copy, every field written
            // before each call: a local record would be cleared on entry by a
            // call to the runtime's block-clearing helper, and in a loop of
            // per-frame draws that costs about as much as the draw. Per thread,
            // so a call from another thread (which the native side refuses)
            // cannot change a draw the main thread is making. It is filled
            // through a pointer, the matrix word by word: a whole-matrix
            // assignment goes through the runtime's block-copy helper, and
            // stores into the nested record test its address for null once
            // per field. Four-byte words keep every access aligned on the
            // 32-bit target.
            unsafe
            {
                fixed (Internal_DrawMeshMatrixArguments* record = &s_DrawMeshMatrixArguments)
                {
                    record->layer = layer;
                    record->submeshIndex = submeshIndex;
                    int* to = (int*)&record->matrix;
                    int* from = (int*)&matrix;
                    to[0] = from[0]; to[1] = from[1]; to[2] = from[2]; to[3] = from[3];
                    to[4] = from[4]; to[5] = from[5]; to[6] = from[6]; to[7] = from[7];
                    to[8] = from[8]; to[9] = from[9]; to[10] = from[10]; to[11] = from[11];
                    to[12] = from[12]; to[13] = from[13]; to[14] = from[14]; to[15] = from[15];
                    record->castShadows = (int)castShadows;
                    record->receiveShadows = receiveShadows ? 1 : 0;
                    record->reflectionProbeAnchorInstanceID = probeAnchor != null ? probeAnchor.GetInstanceID() : 0;
                    record->useLightProbes = useLightProbes;
                }
            }
            Internal_DrawMeshMatrix(ref s_DrawMeshMatrixArguments, properties, material, mesh, camera);
        }

        public static void DrawMesh(Mesh mesh, Vector3 position, Quaternion rotation, Material material, int layer, Camera camera = null,
                                    int submeshIndex = 0, MaterialPropertyBlock properties = null, ShadowCastingMode castShadows = ShadowCastingMode.On,
                                    bool receiveShadows = true, Transform probeAnchor = null, bool useLightProbes = true)
        {
            Internal_DrawMeshTRArguments arguments;
            arguments.layer = layer;
            arguments.submeshIndex = submeshIndex;
            arguments.rotation = rotation;
            arguments.position = position;
            arguments.castShadows = (int)castShadows;
            arguments.receiveShadows = receiveShadows ? 1 : 0;
            arguments.reflectionProbeAnchorInstanceID = probeAnchor != null ? probeAnchor.GetInstanceID() : 0;
            arguments.useLightProbes = useLightProbes;
            Internal_DrawMeshTR(ref arguments, properties, material, mesh, camera);
        }

        public static void DrawMeshNow(Mesh mesh, Vector3 position, Quaternion rotation, int materialIndex = -1)
        {
            if (mesh == null)
                throw new ArgumentNullException("mesh");
            INTERNAL_CALL_Internal_DrawMeshNow1(mesh, ref position, ref rotation, materialIndex);
        }

        public static void DrawMeshNow(Mesh mesh, Matrix4x4 matrix, int materialIndex = -1)
        {
            if (mesh == null)
                throw new ArgumentNullException("mesh");
            INTERNAL_CALL_Internal_DrawMeshNow2(mesh, ref matrix, materialIndex);
        }

        public static void DrawProcedural(MeshTopology topology, int vertexCount) { DrawProcedural(topology, vertexCount, 1); }

        public static void DrawTexture(Rect screenRect, Texture texture, Rect sourceRect, int leftBorder, int rightBorder, int topBorder, int bottomBorder,
                                       Color32 color, Material mat = null)
        {
            InternalDrawTextureArguments arguments = new InternalDrawTextureArguments {
                screenRect = screenRect, texture = texture, sourceRect = sourceRect, leftBorder = leftBorder, rightBorder = rightBorder,
                topBorder = topBorder, bottomBorder = bottomBorder, color = color, mat = mat
            };
            DrawTexture(ref arguments);
        }

        public static void DrawTexture(Rect screenRect, Texture texture, Material mat = null)
        {
            DrawTexture(screenRect, texture, new Rect { width = 1, height = 1 }, 0, 0, 0, 0, new Color32 { r = 128, g = 128, b = 128, a = 128 }, mat);
        }

        public static void Blit(Texture source, RenderTexture dest, Material mat, int pass = -1) { Internal_BlitMaterial(source, dest, mat, pass, true); }
        public static void Blit(Texture source, Material mat, int pass = -1) { Internal_BlitMaterial(source, null, mat, pass, false); }
        public static void BlitMultiTap(Texture source, RenderTexture dest, Material mat, params Vector2[] offsets) { Internal_BlitMultiTap(source, dest, mat, offsets); }

        public static void CopyTexture(Texture src, Texture dst) { CopyTexture_Full(src, dst); }
        public static void CopyTexture(Texture src, int srcElement, int srcMip, Texture dst, int dstElement, int dstMip)
        {
            CopyTexture_Slice(src, srcElement, srcMip, dst, dstElement, dstMip);
        }
        public static void CopyTexture(Texture src, int srcElement, int srcMip, int srcX, int srcY, int srcWidth, int srcHeight, Texture dst,
                                       int dstElement, int dstMip, int dstX, int dstY)
        {
            CopyTexture_Region(src, srcElement, srcMip, srcX, srcY, srcWidth, srcHeight, dst, dstElement, dstMip, dstX, dstY);
        }

        public static void SetRenderTarget(RenderBuffer colorBuffer, RenderBuffer depthBuffer, int mipLevel = 0, CubemapFace face = CubemapFace.Unknown,
                                           int depthSlice = 0)
        {
            Internal_SetRTSimple(ref colorBuffer, ref depthBuffer, mipLevel, (int)face, depthSlice);
        }

        // A render texture's buffers, or the screen for null.
        public static void SetRenderTarget(RenderTexture rt, int mipLevel = 0, CubemapFace face = CubemapFace.Unknown, int depthSlice = 0)
        {
            if (rt == null)
            {
                Internal_SetNullRT();
                return;
            }
            SetRenderTarget(rt.colorBuffer, rt.depthBuffer, mipLevel, face, depthSlice);
        }

        public static void SetRenderTarget(RenderBuffer[] colorBuffers, RenderBuffer depthBuffer)
        {
            Internal_SetMRTSimple(colorBuffers, ref depthBuffer, 0, (int)CubemapFace.Unknown, 0);
        }

        public static void SetRenderTarget(RenderBuffer[] colorBuffers, RenderBuffer depthBuffer, int mipLevel, CubemapFace face, int depthSlice,
                                           RenderBufferLoadAction[] colorLoadActions, RenderBufferStoreAction[] colorStoreActions,
                                           RenderBufferLoadAction depthLoadAction, RenderBufferStoreAction depthStoreAction)
        {
            Internal_SetMRTFullSetup(colorBuffers, ref depthBuffer, mipLevel, face == CubemapFace.Unknown ? -1 : (int)face, depthSlice, colorLoadActions,
                                     colorStoreActions, depthLoadAction, depthStoreAction);
        }

        public static RenderBuffer activeColorBuffer { get { RenderBuffer res; GetActiveColorBuffer(out res); return res; } }
        public static RenderBuffer activeDepthBuffer { get { RenderBuffer res; GetActiveDepthBuffer(out res); return res; } }

        public static void SetRandomWriteTarget(int index, RenderTexture uav) { Internal_SetRandomWriteTargetRT(index, uav); }
        public static void SetRandomWriteTarget(int index, ComputeBuffer uav, bool preserveCounterValue = false)
        {
            Internal_SetRandomWriteTargetBuffer(index, uav, preserveCounterValue);
        }
    }
}
