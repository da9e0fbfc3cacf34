// Scripts that describe, create and pool render textures; each returns what
// it read back (or the exception it met) as text.
using System;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class RenderTextureScripts
    {
        public static RenderTexture Make(int width, int height, int depth) { return new RenderTexture(width, height, depth); }

        public static string Depth(int bits)
        {
            return Outcome.Of(() => {
                RenderTexture rt = new RenderTexture(16, 16, 0);
                rt.depth = bits;
                return rt.depth.ToString();
            });
        }

        // One setting changed on a texture as it is handed in; the value it reads back.
        public static string Set(RenderTexture rt, string property)
        {
            return Outcome.Of(() => {
                switch (property)
                {
                case "width": rt.width = rt.width + 16; return rt.width.ToString();
                case "height": rt.height = rt.height + 16; return rt.height.ToString();
                case "sRGB": typeof(RenderTexture).GetMethod("Internal_SetSRGBReadWrite", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(rt, new object[] { !rt.sRGB }); return rt.sRGB.ToString();
                case "depth": rt.depth = rt.depth == 24 ? 16 : 24; return rt.depth.ToString();
                case "format": rt.format = rt.format == RenderTextureFormat.ARGB32 ? RenderTextureFormat.ARGBHalf : RenderTextureFormat.ARGB32; return ((int)rt.format).ToString();
                case "useMipMap": rt.useMipMap = !rt.useMipMap; return rt.useMipMap.ToString();
                case "generateMips": rt.generateMips = !rt.generateMips; return rt.generateMips.ToString();
                case "dimension": rt.dimension = rt.dimension == TextureDimension.Cube ? TextureDimension.Tex2D : TextureDimension.Cube; return ((int)rt.dimension).ToString();
                case "volumeDepth": rt.volumeDepth = rt.volumeDepth + 3; return rt.volumeDepth.ToString();
                case "antiAliasing": rt.antiAliasing = rt.antiAliasing == 1 ? 4 : 1; return rt.antiAliasing.ToString();
                case "enableRandomWrite": rt.enableRandomWrite = !rt.enableRandomWrite; return rt.enableRandomWrite.ToString();
                case "isVolumeOff": rt.isVolume = false; return ((int)rt.dimension).ToString();
                case "isCubemapOff": rt.isCubemap = false; return ((int)rt.dimension).ToString();
                case "isCubemapOn": rt.isCubemap = true; return rt.isCubemap + " " + rt.isVolume + " " + (int)rt.dimension;
                case "isVolumeOn": rt.isVolume = true; return rt.isCubemap + " " + rt.isVolume + " " + (int)rt.dimension;
                case "isPowerOfTwo": rt.isPowerOfTwo = !rt.isPowerOfTwo; return rt.isPowerOfTwo.ToString();
                case "enabled": bool before = RenderTexture.enabled; RenderTexture.enabled = !before; return (RenderTexture.enabled == before).ToString();
                }
                return "unknown property " + property;
            });
        }

        public static string Temporary(int width, int height, int antiAliasing)
        {
            return Outcome.Of(() => {
                RenderTexture rt = RenderTexture.GetTemporary(width, height, 16, RenderTextureFormat.ARGB32, RenderTextureReadWrite.Default, antiAliasing);
                if (rt == null)
                    return "null";
                string text = rt.width + "x" + rt.height + " " + rt.antiAliasing + " " + rt.depth + " " + rt.IsCreated();
                RenderTexture.ReleaseTemporary(rt);
                RenderTexture.ReleaseTemporary(null);
                return text;
            });
        }

        static object Field(RenderBuffer buffer, string name)
        {
            return typeof(RenderBuffer).GetField(name, BindingFlags.Instance | BindingFlags.NonPublic).GetValue(buffer);
        }

        // The buffers of a texture: its instance ID, both surfaces set and
        // different, and the texture created by asking.
        public static string Buffers(RenderTexture rt)
        {
            return Outcome.Of(() => {
                bool before = rt.IsCreated();
                RenderBuffer color = rt.colorBuffer, depth = rt.depthBuffer;
                IntPtr colorSurface = (IntPtr)Field(color, "m_BufferPtr"), depthSurface = (IntPtr)Field(depth, "m_BufferPtr");
                return before + " " + ((int)Field(color, "m_RenderTextureInstanceID") == rt.GetInstanceID()) + " " + (colorSurface != IntPtr.Zero) + " "
                    + (depthSurface != IntPtr.Zero) + " " + (colorSurface != depthSurface) + " " + rt.IsCreated();
            });
        }

        public static string Active(RenderTexture rt)
        {
            return Outcome.Of(() => {
                RenderTexture.active = rt;
                bool same = RenderTexture.active == rt;
                RenderTexture.active = null;
                return same + " " + (RenderTexture.active == null);
            });
        }
    }
}
