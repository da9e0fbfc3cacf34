// The loops of the texture and mesh script benchmarks: whole-texture pixel
// reads and writes and a mesh's vertices read, count times each.
using KorviEngine;

namespace Korvi.Tests
{
    public static class TextureScriptBench
    {
        public static int GetPixels32(Texture2D texture, int count)
        {
            int total = 0;
            for (int i = 0; i < count; i++)
                total += texture.GetPixels32().Length;
            return total;
        }

        public static int SetPixels32(Texture2D texture, Color32[] pixels, int count)
        {
            for (int i = 0; i < count; i++)
                texture.SetPixels32(pixels);
            return count;
        }

        public static int Vertices(Mesh mesh, int count)
        {
            int total = 0;
            for (int i = 0; i < count; i++)
                total += mesh.vertices.Length;
            return total;
        }

        public static Color32[] Pixels(int count) { return new Color32[count]; }
    }
}
