// A script's list of rendering commands and the values its commands take:
// the target identifiers and the enumerations of textures and topologies.
using System;

namespace KorviEngine
{
    public enum MeshTopology
    {
        Triangles = 0,
        Quads = 2,
        Lines = 3,
        LineStrip = 4,
        Points = 5
    }

    public enum FilterMode
    {
        Point = 0,
        Bilinear = 1,
        Trilinear = 2
    }

    public enum RenderTextureFormat
    {
        ARGB32 = 0,
        Depth = 1,
        ARGBHalf = 2,
        Shadowmap = 3,
        RGB565 = 4,
        ARGB4444 = 5,
        ARGB1555 = 6,
        Default = 7,
        ARGB2101010 = 8,
        DefaultHDR = 9
    }

    public enum RenderTextureReadWrite
    {
        Default = 0,
        Linear = 1,
        sRGB = 2
    }

    public enum CubemapFace
    {
        Unknown = -1,
        PositiveX = 0,
        NegativeX = 1,
        PositiveY = 2,
        NegativeY = 3,
        PositiveZ = 4,
        NegativeZ = 5
    }
}

namespace KorviEngine.Rendering
{
    public enum BuiltinRenderTextureType
    {
        PropertyName = 0,
        CurrentActive = 1,
        CameraTarget = 2,
        Depth = 3,
        DepthNormals = 4,
        PrepassNormalsSpec = 7,
        PrepassLight = 8,
        PrepassLightSpec = 9,
        GBuffer0 = 10,
        GBuffer1 = 11,
        GBuffer2 = 12,
        GBuffer3 = 13,
        Reflections = 14,
        MotionVectors = 15,
        BindableTexture = 16
    }

    public enum ShadowSamplingMode
    {
        CompareDepths = 0,
        RawDepth = 1
    }

    // Where a command renders to or reads from: a built-in target, a
    // temporary texture of the buffer by property name, or a texture.
    public struct RenderTargetIdentifier
    {
        int m_Type;
        int m_NameID;
        int m_InstanceID;

        public RenderTargetIdentifier(BuiltinRenderTextureType type)
        {
            m_Type = (int)type;
            m_NameID = -1;
            m_InstanceID = 0;
        }

        public RenderTargetIdentifier(int nameID)
        {
            m_Type = (int)BuiltinRenderTextureType.PropertyName;
            m_NameID = nameID;
            m_InstanceID = 0;
        }

        public RenderTargetIdentifier(Texture tex)
        {
            m_Type = (int)BuiltinRenderTextureType.PropertyName;
            m_NameID = -1;
            m_InstanceID = tex ? tex.GetInstanceID() : 0;
        }

        public static implicit operator RenderTargetIdentifier(BuiltinRenderTextureType type) { return new RenderTargetIdentifier(type); }
        public static implicit operator RenderTargetIdentifier(int nameID) { return new RenderTargetIdentifier(nameID); }
        public static implicit operator RenderTargetIdentifier(Texture tex) { return new RenderTargetIdentifier(tex); }
    }

    public sealed partial class CommandBuffer : IDisposable
    {
        public CommandBuffer()
        {
            m_Ptr = IntPtr.Zero;
            InitBuffer(this);
        }

        ~CommandBuffer()
        {
            ReleaseBuffer();
        }

        public void Dispose()
        {
            ReleaseBuffer();
            GC.SuppressFinalize(this);
        }

        public void Release()
        {
            Dispose();
        }

        public void DrawMesh(Mesh mesh, Matrix4x4 matrix, Material material, int submeshIndex = 0, int shaderPass = -1, MaterialPropertyBlock properties = null)
        {
            INTERNAL_CALL_DrawMesh(mesh, ref matrix, material, submeshIndex, shaderPass, properties);
        }

        public void DrawRenderer(Renderer renderer, Material material)
        {
            DrawRenderer(renderer, material, 0, -1);
        }

        public void DrawProcedural(Matrix4x4 matrix, Material material, int shaderPass, MeshTopology topology, int vertexCount, int instanceCount = 1,
                                   MaterialPropertyBlock properties = null)
        {
            INTERNAL_CALL_DrawProcedural(ref matrix, material, shaderPass, topology, vertexCount, instanceCount, properties);
        }

        public void DrawProceduralIndirect(Matrix4x4 matrix, Material material, int shaderPass, MeshTopology topology, ComputeBuffer bufferWithArgs,
                                           int argsOffset = 0, MaterialPropertyBlock properties = null)
        {
            INTERNAL_CALL_DrawProceduralIndirect(ref matrix, material, shaderPass, topology, bufferWithArgs, argsOffset, properties);
        }

        public void SetRenderTarget(RenderTargetIdentifier rt, int mipLevel = 0, CubemapFace cubemapFace = CubemapFace.Unknown, int depthSlice = 0)
        {
            SetRenderTarget_Single(ref rt, mipLevel, cubemapFace, depthSlice);
        }

        public void SetRenderTarget(RenderTargetIdentifier color, RenderTargetIdentifier depth, int mipLevel = 0, CubemapFace cubemapFace = CubemapFace.Unknown,
                                    int depthSlice = 0)
        {
            SetRenderTarget_ColDepth(ref color, ref depth, mipLevel, cubemapFace, depthSlice);
        }

        public void SetRenderTarget(RenderTargetIdentifier[] colors, RenderTargetIdentifier depth)
        {
            SetRenderTarget_Multiple(colors, ref depth);
        }

        public void Blit(Texture source, RenderTargetIdentifier dest, Material mat = null, int pass = -1)
        {
            Blit_Texture(source, ref dest, mat, pass);
        }

        public void Blit(RenderTargetIdentifier source, RenderTargetIdentifier dest, Material mat = null, int pass = -1)
        {
            Blit_Identifier(ref source, ref dest, mat, pass);
        }

        public void GetTemporaryRT(int nameID, int width, int height, int depthBuffer = 0, FilterMode filter = FilterMode.Point)
        {
            GetTemporaryRT(nameID, width, height, depthBuffer, filter, RenderTextureFormat.Default, RenderTextureReadWrite.Default, 1);
        }

        public void ClearRenderTarget(bool clearDepth, bool clearColor, Color backgroundColor, float depth = 1.0f)
        {
            INTERNAL_CALL_ClearRenderTarget(clearDepth, clearColor, ref backgroundColor, depth);
        }

        public void SetGlobalVector(int nameID, Vector4 value) { INTERNAL_CALL_SetGlobalVector(nameID, ref value); }
        public void SetGlobalColor(int nameID, Color value) { INTERNAL_CALL_SetGlobalColor(nameID, ref value); }
        public void SetGlobalMatrix(int nameID, Matrix4x4 value) { INTERNAL_CALL_SetGlobalMatrix(nameID, ref value); }
        public void SetGlobalFloatArray(int nameID, float[] values) { SetGlobalFloatArrayInternal(nameID, values); }
        public void SetGlobalVectorArray(int nameID, Vector4[] values) { SetGlobalVectorArrayInternal(nameID, values); }
        public void SetGlobalMatrixArray(int nameID, Matrix4x4[] values) { SetGlobalMatrixArrayInternal(nameID, values); }
        public void SetGlobalTexture(int nameID, RenderTargetIdentifier value) { SetGlobalTexture_Impl(nameID, ref value); }
        public void SetShadowSamplingMode(RenderTargetIdentifier shadowmap, ShadowSamplingMode mode) { SetShadowSamplingMode_Impl(ref shadowmap, mode); }
        public void IssuePluginEvent(IntPtr callback, int eventID) { IssuePluginEventInternal(callback, eventID); }
    }
}
