// Render textures as scripts see them: made and described before their
// device surfaces exist, the temporary pool, the active target and the
// buffers other calls render into.
using System;

namespace KorviEngine
{
    public partial class RenderTexture
    {
        public RenderTexture(int width, int height, int depth, RenderTextureFormat format, RenderTextureReadWrite readWrite)
        {
            Internal_CreateRenderTexture(this);
            this.width = width;
            this.height = height;
            this.depth = depth;
            this.format = format;
            // The player renders in gamma space: only an explicit sRGB request reads and writes sRGB.
            Internal_SetSRGBReadWrite(readWrite == RenderTextureReadWrite.sRGB);
        }
        public RenderTexture(int width, int height, int depth, RenderTextureFormat format)
            : this(width, height, depth, format, RenderTextureReadWrite.Default) {}
        public RenderTexture(int width, int height, int depth) : this(width, height, depth, RenderTextureFormat.Default, RenderTextureReadWrite.Default) {}

        public override int width { get { return Internal_GetWidth(); } set { Internal_SetWidth(value); } }
        public override int height { get { return Internal_GetHeight(); } set { Internal_SetHeight(value); } }
        public override TextureDimension dimension { get { return Internal_GetDimension(); } set { Internal_SetDimension(value); } }

        public static RenderTexture GetTemporary(int width, int height) { return GetTemporary(width, height, 0, RenderTextureFormat.Default, RenderTextureReadWrite.Default, 1); }
        public static RenderTexture GetTemporary(int width, int height, int depthBuffer)
        {
            return GetTemporary(width, height, depthBuffer, RenderTextureFormat.Default, RenderTextureReadWrite.Default, 1);
        }
        public static RenderTexture GetTemporary(int width, int height, int depthBuffer, RenderTextureFormat format)
        {
            return GetTemporary(width, height, depthBuffer, format, RenderTextureReadWrite.Default, 1);
        }

        public bool Create() { return INTERNAL_CALL_Create(); }
        public void Release() { INTERNAL_CALL_Release(); }
        public bool IsCreated() { return INTERNAL_CALL_IsCreated(); }
        public void DiscardContents() { INTERNAL_CALL_DiscardContents(); }
        public void MarkRestoreExpected() { INTERNAL_CALL_MarkRestoreExpected(); }

        public RenderBuffer colorBuffer
        {
            get
            {
                RenderBuffer buffer;
                GetColorBuffer(out buffer);
                return buffer;
            }
        }
        public RenderBuffer depthBuffer
        {
            get
            {
                RenderBuffer buffer;
                GetDepthBuffer(out buffer);
                return buffer;
            }
        }
        public IntPtr GetNativeDepthBufferPtr()
        {
            IntPtr value;
            INTERNAL_CALL_GetNativeDepthBufferPtr(out value);
            return value;
        }
        public Vector2 GetTexelOffset()
        {
            Vector2 offset;
            Internal_GetTexelOffset(out offset);
            return offset;
        }
    }
}
