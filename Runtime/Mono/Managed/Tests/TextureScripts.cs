// Scripts that make, fill and read textures the way game code does; each
// returns what it read back (or the exception it met) as text.
using System;
using System.Globalization;
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class TextureScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        static Color32 C32(int r, int g, int b, int a) { return new Color32 { r = (byte)r, g = (byte)g, b = (byte)b, a = (byte)a }; }

        static string Describe(Color32[] pixels)
        {
            if (pixels == null)
                return "null";
            StringBuilder text = new StringBuilder();
            text.Append(pixels.Length);
            foreach (Color32 c in pixels)
                text.Append(' ').Append(c.r);
            return text.ToString();
        }

        // A texture over a native texture the game made itself.
        public static Texture2D MakeExternal(int width, int height, long nativeTex)
        {
            return Texture2D.CreateExternalTexture(width, height, TextureFormat.RGBA32, false, false, new IntPtr(nativeTex));
        }

        public static string NativeHandles(Texture t)
        {
            return Outcome.Of(() => t.GetNativeTexturePtr().ToInt64() + " " + t.GetNativeTextureID());
        }

        public static string RewireExternal(Texture2D t, long nativeTex)
        {
            return Outcome.Of(() => {
                t.UpdateExternalTexture(new IntPtr(nativeTex));
                return NativeHandles(t);
            });
        }

        public static string Compress(Texture2D t, bool highQuality)
        {
            return Outcome.OfAction(() => t.Compress(highQuality));
        }

        public static Texture2D Make(int width, int height, int format, bool mipmap)
        {
            return new Texture2D(width, height, (TextureFormat)format, mipmap);
        }

        public static string Create(int width, int height, int format, bool mipmap)
        {
            return Outcome.Of(() => {
                Texture2D t = new Texture2D(width, height, (TextureFormat)format, mipmap);
                return t.width + "x" + t.height + " " + (int)t.format + " " + t.mipmapCount + " " + (int)t.dimension + " " + (t ? "alive" : "dead");
            });
        }

        // One pixel call on the texture as it is handed in.
        public static string Pixel(Texture2D t, string call)
        {
            return Outcome.Of(() => {
                switch (call)
                {
                case "SetPixel": t.SetPixel(0, 0, new Color { r = 1, g = 0, b = 0, a = 1 }); return "ok";
                case "GetPixel": return F(t.GetPixel(0, 0).r);
                case "GetPixelBilinear": return F(t.GetPixelBilinear(0.5f, 0.5f).a);
                case "SetPixels": t.SetPixels(new Color[t.width * t.height]); return "ok";
                case "GetPixels": return t.GetPixels().Length.ToString();
                case "SetPixels32": t.SetPixels32(new Color32[t.width * t.height]); return "ok";
                case "GetPixels32": return t.GetPixels32().Length.ToString();
                case "Apply": t.Apply(); return "ok";
                case "EncodeToPNG": return t.EncodeToPNG() != null ? "png" : "null";
                case "EncodeToJPG": return t.EncodeToJPG() != null ? "jpg" : "null";
                case "GetRawTextureData": return t.GetRawTextureData().Length.ToString();
                case "LoadRawTextureData": t.LoadRawTextureData(new byte[4096]); return "ok";
                case "Resize": return t.Resize(2, 2).ToString();
                case "LoadImage": return t.LoadImage(PngOf2x2()) + " " + t.width + "x" + t.height;
                }
                return "unknown call " + call;
            });
        }

        static byte[] PngOf2x2()
        {
            Texture2D source = new Texture2D(2, 2, TextureFormat.RGBA32, false);
            source.SetPixels32(new Color32[] { C32(10, 0, 0, 255), C32(20, 0, 0, 255), C32(30, 0, 0, 255), C32(40, 0, 0, 255) });
            return source.EncodeToPNG();
        }

        // A 4x4 block (or the whole level) written with n elements, read back.
        public static string SetPixels32(int n, int miplevel, bool block)
        {
            return Outcome.Of(() => {
                Texture2D t = new Texture2D(4, 4, TextureFormat.RGBA32, true);
                Color32[] colors = new Color32[n];
                for (int i = 0; i < n; i++)
                    colors[i] = C32(i + 1, 0, 0, 255);
                if (block)
                    t.SetPixels32(0, 0, 4, 4, colors, miplevel);
                else
                    t.SetPixels32(colors, miplevel);
                return Describe(t.GetPixels32(miplevel < t.mipmapCount && miplevel >= 0 ? miplevel : 0));
            });
        }

        public static string GetPixels32(Texture2D t, int miplevel) { return Outcome.Of(() => Describe(t.GetPixels32(miplevel))); }

        public static string GetPixelsBlock(Texture2D t, int width, int height)
        {
            return Outcome.Of(() => {
                Color[] pixels = t.GetPixels(0, 0, width, height, 0);
                return pixels == null ? "null" : pixels.Length.ToString();
            });
        }

        // The encoded bytes of a 8x8 gradient at one quality, as a digest.
        public static string Jpg(int quality)
        {
            Texture2D t = Gradient(8, 8);
            byte[] bytes = t.EncodeToJPG(quality);
            return bytes == null ? "null" : Convert.ToBase64String(bytes);
        }

        static Texture2D Gradient(int width, int height)
        {
            Texture2D t = new Texture2D(width, height, TextureFormat.RGBA32, false);
            Color32[] colors = new Color32[width * height];
            for (int i = 0; i < colors.Length; i++)
                colors[i] = C32(i * 7, 255 - i * 3, i * 13, 255 - i);
            t.SetPixels32(colors);
            return t;
        }

        // PNG out of one texture into another: the same pixels, bit for bit.
        public static string PngRoundTrip(int width, int height)
        {
            return Outcome.Of(() => {
                Texture2D source = Gradient(width, height);
                byte[] png = source.EncodeToPNG();
                Texture2D target = new Texture2D(1, 1, TextureFormat.RGBA32, false);
                if (!target.LoadImage(png))
                    return "not loaded";
                Color32[] a = source.GetPixels32(), b = target.GetPixels32();
                if (target.width != width || target.height != height || a.Length != b.Length)
                    return "size " + target.width + "x" + target.height;
                for (int i = 0; i < a.Length; i++)
                    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].a != b[i].a)
                        return "differs at " + i;
                return "same";
            });
        }

        // Raw bytes of n into an RGBA32 4x4 texture: what the texture holds afterwards.
        public static string LoadRaw(int n)
        {
            return Outcome.Of(() => {
                Texture2D t = new Texture2D(4, 4, TextureFormat.RGBA32, false);
                byte[] bytes = new byte[n];
                for (int i = 0; i < n; i++)
                    bytes[i] = (byte)(i + 1);
                t.LoadRawTextureData(bytes);
                byte[] back = t.GetRawTextureData();
                return back.Length + " " + back[0] + " " + back[back.Length - 1];
            });
        }

        public static string Settings(Texture2D t)
        {
            return Outcome.Of(() => {
                t.filterMode = FilterMode.Trilinear;
                t.anisoLevel = 5;
                t.wrapMode = TextureWrapMode.Clamp;
                t.mipMapBias = -0.5f;
                Vector2 texel = t.texelSize;
                return (int)t.filterMode + " " + t.anisoLevel + " " + (int)t.wrapMode + " " + F(t.mipMapBias) + " " + F(texel.x) + " " + F(texel.y);
            });
        }

        public static string Globals(int limit, int aniso)
        {
            return Outcome.Of(() => {
                Texture.masterTextureLimit = limit;
                Texture.anisotropicFiltering = (AnisotropicFiltering)aniso;
                return Texture.masterTextureLimit + " " + (int)Texture.anisotropicFiltering;
            });
        }

        public static string ReadScreen(Texture2D t, float x, float y)
        {
            return Outcome.OfAction(() => t.ReadPixels(new Rect { x = x, y = y, width = 4, height = 4 }, 0, 0, false));
        }

        // Three textures packed, the middle one not readable; the atlas rectangles.
        public static string Pack(Texture2D atlas, Texture2D a, Texture2D b, Texture2D c)
        {
            return Outcome.Of(() => {
                Rect[] rects = atlas.PackTextures(new Texture2D[] { a, b, c }, 0, 64);
                if (rects == null)
                    return "null";
                StringBuilder text = new StringBuilder();
                foreach (Rect r in rects)
                    text.Append(F(r.width * atlas.width)).Append('x').Append(F(r.height * atlas.height)).Append(' ');
                return text.ToString().Trim();
            });
        }
    }
}
