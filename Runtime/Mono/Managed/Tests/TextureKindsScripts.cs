// Scripts that make and fill cube maps, volumes, texture arrays and sparse
// textures; each returns what it read back (or the exception it met) as text.
using System;
using KorviEngine;

namespace Korvi.Tests
{
    public static class TextureKindsScripts
    {
        static string Count(Array pixels) { return pixels == null ? "null" : pixels.Length.ToString(); }

        public static string CubemapCall(Cubemap c, string call, int mip)
        {
            return Outcome.Of(() => {
                switch (call)
                {
                case "GetPixel": return (c.GetPixel(CubemapFace.PositiveY, 0, 0).a + 0f).ToString();
                case "SetPixel": c.SetPixel(CubemapFace.NegativeZ, 1, 1, new Color { r = 1, a = 1 }); return "ok";
                case "GetPixels":
                    Color[] pixels = c.GetPixels(CubemapFace.PositiveX, mip);
                    return pixels.Length + " " + (pixels[0].r + pixels[0].a + 0f);
                case "SetPixels": c.SetPixels(new Color[16], CubemapFace.NegativeX, mip); return "ok";
                case "Apply": c.Apply(); return "ok";
                }
                return "unknown call " + call;
            });
        }

        public static string Create(string kind, int width, int height, int depth, int format)
        {
            return Outcome.Of(() => {
                switch (kind)
                {
                case "Cubemap": Cubemap c = new Cubemap(width, (TextureFormat)format, true); return c.width + " " + c.mipmapCount + " " + (int)c.format;
                case "Texture3D": Texture3D v = new Texture3D(width, height, depth, (TextureFormat)format, false); return v.width + "x" + v.height + "x" + v.depth;
                case "Texture2DArray":
                    Texture2DArray a = new Texture2DArray(width, height, depth, (TextureFormat)format, false);
                    return a.width + "x" + a.height + "x" + a.depth + " " + (int)a.format;
                case "SparseTexture":
                    SparseTexture s = new SparseTexture(width, height, (TextureFormat)format, -1);
                    return s.tileWidth + "x" + s.tileHeight + " " + s.isCreated;
                }
                return "unknown kind " + kind;
            });
        }

        public static string VolumeCounts(int width, int height, int depth, int mip)
        {
            return Outcome.Of(() => {
                Texture3D v = new Texture3D(width, height, depth, TextureFormat.RGBA32, true);
                return Count(v.GetPixels32(mip)) + " " + Count(v.GetPixels(mip));
            });
        }

        // n elements into element 1 of a 4x4x3 array; what element 1 reads back.
        public static string ArrayPixels32(int n)
        {
            return Outcome.Of(() => {
                Texture2DArray a = new Texture2DArray(4, 4, 3, TextureFormat.RGBA32, false);
                Color32[] colors = new Color32[n];
                for (int i = 0; i < n; i++)
                    colors[i] = new Color32 { r = (byte)(i + 1), a = 255 };
                a.SetPixels32(colors, 1);
                Color32[] back = a.GetPixels32(1);
                return back.Length + " " + back[0].r + " " + back[back.Length - 1].r + " " + a.GetPixels32(0)[0].r;
            });
        }

        public static string Tile(SparseTexture s, string call)
        {
            return Outcome.OfAction(() => {
                switch (call)
                {
                case "UpdateTileRawNull": s.UpdateTileRaw(0, 0, 0, null); break;
                case "UnloadTile": s.UnloadTile(0, 0, 0); break;
                case "UpdateTileNull": s.UpdateTile(0, 0, 0, null); break;
                case "UpdateTileShort": s.UpdateTileRaw(0, 0, 0, new byte[3]); break;
                case "UpdateTile": s.UpdateTile(1, 0, 0, new Color32[16 * 16]); break;
                }
            });
        }

        public static SparseTexture MakeSparse(int width, int height) { return new SparseTexture(width, height, TextureFormat.RGBA32, -1); }
    }
}
