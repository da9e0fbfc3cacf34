// Textures as scripts see them: the settings every texture shares, and the
// 2D texture a script makes, fills, encodes and reads the screen into. The
// public overloads here pass their defaults to the native calls.
using System;

namespace KorviEngine
{
    public enum TextureFormat
    {
        Alpha8 = 1,
        ARGB16 = 2,
        RGB24 = 3,
        RGBA32 = 4,
        ARGB32 = 5,
        ARGBFloat = 6,
        RGB16 = 7,
        BGR24 = 8,
        Alpha16 = 9,
        DXT1 = 10,
        DXT3 = 11,
        DXT5 = 12,
        RGBA16 = 13,
        BGRA32 = 14,
        RHalf = 15,
        RGHalf = 16,
        RGBAHalf = 17,
        RFloat = 18,
        RGFloat = 19,
        RGBAFloat = 20,
        RGBFloat = 23,
        DXT1Crunch = 28,
        DXT5Crunch = 29,
        PVRTC2RGB = 30,
        PVRTC2RGBA = 31,
        PVRTC4RGB = 32,
        PVRTC4RGBA = 33,
        ETC1RGB = 34,
        ATCRGB = 35,
        ATCRGBA = 36,
        EACR = 41,
        EACRSigned = 42,
        EACRG = 43,
        EACRGSigned = 44,
        ETC2RGB = 45,
        ETC2RGBA1 = 46,
        ETC2RGBA = 47,
        ASTCRGB4x4 = 48,
        ASTCRGB5x5 = 49,
        ASTCRGB6x6 = 50,
        ASTCRGB8x8 = 51,
        ASTCRGB10x10 = 52,
        ASTCRGB12x12 = 53,
        ASTCRGBA4x4 = 54,
        ASTCRGBA5x5 = 55,
        ASTCRGBA6x6 = 56,
        ASTCRGBA8x8 = 57,
        ASTCRGBA10x10 = 58,
        ASTCRGBA12x12 = 59,
        ETC1RGB3DS = 60,
        ETC1RGBA3DS = 61,    }

    public enum TextureWrapMode
    {
        Repeat = 0,
        Clamp = 1
    }

    public enum AnisotropicFiltering
    {
        Disable = 0,
        Enable = 1,
        ForceEnable = 2
    }

    public enum TextureDimension
    {
        Unknown = -1,
        None = 0,
        Any = 1,
        Tex2D = 2,
        Tex3D = 3,
        Cube = 4,
        Tex2DArray = 5
    }

    public partial class Texture
    {
        public virtual int width { get { return Internal_GetWidth(); } set { throw new Exception("not implemented"); } }
        public virtual int height { get { return Internal_GetHeight(); } set { throw new Exception("not implemented"); } }
        public virtual TextureDimension dimension { get { return Internal_GetDimension(); } set { throw new Exception("not implemented"); } }

        public IntPtr GetNativeTexturePtr()
        {
            IntPtr value;
            INTERNAL_CALL_GetNativeTexturePtr(out value);
            return value;
        }
    }

    public sealed partial class Texture2D
    {
        public Texture2D(int width, int height) { Internal_Create(this, width, height, TextureFormat.RGBA32, true, false, IntPtr.Zero); }
        public Texture2D(int width, int height, TextureFormat format, bool mipmap)
        {
            Internal_Create(this, width, height, format, mipmap, false, IntPtr.Zero);
        }
        public Texture2D(int width, int height, TextureFormat format, bool mipmap, bool linear)
        {
            Internal_Create(this, width, height, format, mipmap, linear, IntPtr.Zero);
        }
        internal Texture2D(int width, int height, TextureFormat format, bool mipmap, bool linear, IntPtr nativeTex)
        {
            Internal_Create(this, width, height, format, mipmap, linear, nativeTex);
        }

        public static Texture2D CreateExternalTexture(int width, int height, TextureFormat format, bool mipmap, bool linear, IntPtr nativeTex)
        {
            return new Texture2D(width, height, format, mipmap, linear, nativeTex);
        }

        public void SetPixel(int x, int y, Color color) { INTERNAL_CALL_SetPixel(x, y, ref color); }
        public Color GetPixel(int x, int y)
        {
            Color value;
            INTERNAL_CALL_GetPixel(x, y, out value);
            return value;
        }
        public Color GetPixelBilinear(float u, float v)
        {
            Color value;
            INTERNAL_CALL_GetPixelBilinear(u, v, out value);
            return value;
        }

        public void SetPixels(Color[] colors) { SetPixels(colors, 0); }
        public void SetPixels(Color[] colors, int miplevel)
        {
            int w = width >> miplevel;
            if (w < 1) w = 1;
            int h = height >> miplevel;
            if (h < 1) h = 1;
            SetPixels(0, 0, w, h, colors, miplevel);
        }
        public void SetPixels(int x, int y, int blockWidth, int blockHeight, Color[] colors) { SetPixels(x, y, blockWidth, blockHeight, colors, 0); }

        public void SetPixels32(Color32[] colors) { SetAllPixels32(colors, 0); }
        public void SetPixels32(Color32[] colors, int miplevel) { SetAllPixels32(colors, miplevel); }
        public void SetPixels32(int x, int y, int blockWidth, int blockHeight, Color32[] colors) { SetBlockOfPixels32(x, y, blockWidth, blockHeight, colors, 0); }
        public void SetPixels32(int x, int y, int blockWidth, int blockHeight, Color32[] colors, int miplevel)
        {
            SetBlockOfPixels32(x, y, blockWidth, blockHeight, colors, miplevel);
        }

        public Color[] GetPixels() { return GetPixels(0); }
        public Color[] GetPixels(int miplevel)
        {
            int w = width >> miplevel;
            if (w < 1) w = 1;
            int h = height >> miplevel;
            if (h < 1) h = 1;
            return GetPixels(0, 0, w, h, miplevel);
        }
        public Color[] GetPixels(int x, int y, int blockWidth, int blockHeight) { return GetPixels(x, y, blockWidth, blockHeight, 0); }
        public Color32[] GetPixels32() { return GetPixels32(0); }

        public bool LoadImage(byte[] data) { return LoadImage(data, false); }
        public void LoadRawTextureData(byte[] data) { LoadRawTextureData_ImplArray(data); }
        public void LoadRawTextureData(IntPtr data, int size) { LoadRawTextureData_ImplPointer(data, size); }

        public void Apply() { Apply(true, false); }
        public void Apply(bool updateMipmaps) { Apply(updateMipmaps, false); }
        public bool Resize(int width, int height) { return Internal_ResizeWH(width, height); }
        public void Compress(bool highQuality) { INTERNAL_CALL_Compress(highQuality); }

        public Rect[] PackTextures(Texture2D[] textures, int padding) { return PackTextures(textures, padding, 2048, false); }
        public Rect[] PackTextures(Texture2D[] textures, int padding, int maximumAtlasSize) { return PackTextures(textures, padding, maximumAtlasSize, false); }

        public void ReadPixels(Rect source, int destX, int destY) { INTERNAL_CALL_ReadPixels(ref source, destX, destY, true); }
        public void ReadPixels(Rect source, int destX, int destY, bool recalculateMipMaps) { INTERNAL_CALL_ReadPixels(ref source, destX, destY, recalculateMipMaps); }

        public byte[] EncodeToJPG() { return EncodeToJPG(75); }
    }
}
