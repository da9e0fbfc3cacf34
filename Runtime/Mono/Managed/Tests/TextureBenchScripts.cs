// The loops of the texture and mesh script benchmarks: whole-texture pixel
// reads and writes and a mesh's vertices read, count times each, and new
// arrays of the same sizes.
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

        // The runtime's part alone: a new array of the same size, count
        // times, with one element written in each 4 KiB page, as the first
        // write of a copy into it touches the memory.
        public static int NewPixels(int length, int count)
        {
            int total = 0;
            for (int i = 0; i < count; i++)
            {
                Color32[] pixels = new Color32[length];
                for (int j = 0; j < length; j += 1024)
                    pixels[j].r = 1;
                total += pixels.Length;
            }
            return total;
        }

        public static int NewVertices(int length, int count)
        {
            int total = 0;
            for (int i = 0; i < count; i++)
            {
                Vector3[] vertices = new Vector3[length];
                for (int j = 0; j < length; j += 341)
                    vertices[j].x = 1;
                total += vertices.Length;
            }
            return total;
        }
    }
}
