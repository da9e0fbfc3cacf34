// Scripts that draw on a real GL device as game code does: textures filled
// pixel by pixel and applied, quads in immediate mode, blits through a
// temporary render texture, meshes built from arrays; and that read the
// result back through Texture2D.ReadPixels. The native test compares what
// they read (and what it reads itself) with colours it computes on its own.
using KorviEngine;

namespace Korvi.Tests
{
    public static class DrawnPixelsScripts
    {
        // The pattern's texel (x, y): every texel differs from its neighbours.
        public static Color32 PatternTexel(int x, int y)
        {
            return new Color32 { r = (byte)(x * 29 + y * 7), g = (byte)(255 - x * 13 - y * 31), b = (byte)(x * y * 11 + 40), a = 255 };
        }

        // A texture of the pattern, written through SetPixels32 and uploaded with Apply.
        public static Texture2D MakePattern(int width, int height)
        {
            Color32[] pixels = new Color32[width * height];
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                    pixels[y * width + x] = PatternTexel(x, y);
            Texture2D texture = new Texture2D(width, height, TextureFormat.RGBA32, false);
            texture.filterMode = FilterMode.Point;
            texture.SetPixels32(pixels);
            texture.Apply(false);
            return texture;
        }

        // The PNG of the texture loaded into a new one (which LoadImage resizes and uploads).
        public static Texture2D ThroughPNG(Texture2D source)
        {
            byte[] png = source.EncodeToPNG();
            Texture2D loaded = new Texture2D(2, 2);
            if (png == null || !loaded.LoadImage(png))
                return null;
            loaded.filterMode = FilterMode.Point;
            return loaded;
        }

        public static Color32[] ReadTexture(Texture2D texture) { return texture.GetPixels32(); }

        public static string SizeOf(Texture texture) { return texture.width + " x " + texture.height; }

        // The texture on a quad covering a width x height viewport at the
        // screen's lower left corner, texel centres on pixel centres.
        public static void DrawQuad(Material material, Texture texture, int width, int height)
        {
            material.mainTexture = texture;
            GL.Viewport(new Rect { x = 0, y = 0, width = width, height = height });
            GL.PushMatrix();
            material.SetPass(0);
            GL.LoadOrtho();
            GL.Begin(GL.QUADS);
            GL.TexCoord2(0, 0);
            GL.Vertex3(0, 0, 0);
            GL.TexCoord2(0, 1);
            GL.Vertex3(0, 1, 0);
            GL.TexCoord2(1, 1);
            GL.Vertex3(1, 1, 0);
            GL.TexCoord2(1, 0);
            GL.Vertex3(1, 0, 0);
            GL.End();
            GL.PopMatrix();
        }

        // Clears the screen, then reads its lower left corner back.
        public static Color32[] ClearAndReadScreen(Color clear, int width, int height)
        {
            GL.Viewport(new Rect { x = 0, y = 0, width = width, height = height });
            GL.Clear(true, true, clear);
            return ReadActive(width, height);
        }

        // The active target's lower left corner, read into a new texture (of
        // a format ReadPixels writes).
        public static Color32[] ReadActive(int width, int height)
        {
            Texture2D read = new Texture2D(width, height, TextureFormat.ARGB32, false);
            read.ReadPixels(new Rect { x = 0, y = 0, width = width, height = height }, 0, 0, false);
            read.Apply(false);
            Color32[] pixels = read.GetPixels32();
            KorviEngine.Object.DestroyImmediate(read);
            return pixels;
        }

        // The source blitted into a temporary render texture of its size, read back from there.
        public static Color32[] BlitThroughTemporary(Texture2D source)
        {
            RenderTexture temporary = RenderTexture.GetTemporary(source.width, source.height, 0);
            if (temporary == null)
                return null;
            Graphics.Blit(source, temporary);
            RenderTexture previous = RenderTexture.active;
            RenderTexture.active = temporary;
            Color32[] pixels = ReadActive(source.width, source.height);
            RenderTexture.active = previous;
            RenderTexture.ReleaseTemporary(temporary);
            return pixels;
        }

        // A mesh of the triangles (three vertices each, in viewport units
        // 0..1, one colour), drawn at once over a size x size viewport.
        public static void DrawMesh(Material material, Vector3[] vertices, Color32 color, int size)
        {
            Mesh mesh = new Mesh();
            mesh.vertices = vertices;
            Color32[] colors = new Color32[vertices.Length];
            int[] triangles = new int[vertices.Length];
            for (int i = 0; i < vertices.Length; i++)
            {
                colors[i] = color;
                triangles[i] = i;
            }
            mesh.colors32 = colors;
            mesh.triangles = triangles;
            GL.Viewport(new Rect { x = 0, y = 0, width = size, height = size });
            GL.PushMatrix();
            GL.LoadOrtho();
            material.SetPass(0);
            Graphics.DrawMeshNow(mesh, new Vector3(0, 0, 0), Quaternion.identity);
            GL.PopMatrix();
            KorviEngine.Object.DestroyImmediate(mesh);
        }

        // A unit cube around the origin, each face in its own colour (four
        // vertices a face, so the colours do not blend across edges).
        public static Mesh MakeCube()
        {
            Vector3[] corners = {
                new Vector3(-0.5f, -0.5f, -0.5f), new Vector3(0.5f, -0.5f, -0.5f), new Vector3(0.5f, 0.5f, -0.5f), new Vector3(-0.5f, 0.5f, -0.5f),
                new Vector3(-0.5f, -0.5f, 0.5f), new Vector3(0.5f, -0.5f, 0.5f), new Vector3(0.5f, 0.5f, 0.5f), new Vector3(-0.5f, 0.5f, 0.5f),
            };
            // Each face's corners, in order around it.
            int[][] faces = {
                new[] { 0, 3, 2, 1 }, new[] { 4, 5, 6, 7 }, new[] { 0, 4, 7, 3 },
                new[] { 1, 2, 6, 5 }, new[] { 0, 1, 5, 4 }, new[] { 3, 7, 6, 2 },
            };
            Color32[] faceColors = {
                new Color32 { r = 220, g = 40, b = 40, a = 255 }, new Color32 { r = 40, g = 200, b = 60, a = 255 },
                new Color32 { r = 50, g = 70, b = 230, a = 255 }, new Color32 { r = 230, g = 210, b = 30, a = 255 },
                new Color32 { r = 30, g = 210, b = 220, a = 255 }, new Color32 { r = 200, g = 60, b = 210, a = 255 },
            };
            Vector3[] vertices = new Vector3[24];
            Color32[] colors = new Color32[24];
            int[] triangles = new int[36];
            for (int f = 0; f < 6; f++)
            {
                for (int c = 0; c < 4; c++)
                {
                    vertices[f * 4 + c] = corners[faces[f][c]];
                    colors[f * 4 + c] = faceColors[f];
                }
                int[] quad = { 0, 2, 1, 0, 3, 2 };
                for (int t = 0; t < 6; t++)
                    triangles[f * 6 + t] = f * 4 + quad[t];
            }
            Mesh mesh = new Mesh();
            mesh.vertices = vertices;
            mesh.colors32 = colors;
            mesh.triangles = triangles;
            mesh.RecalculateBounds();
            return mesh;
        }

        public static void RenderCamera(Camera camera) { camera.Render(); }

        // The mesh drawn at once where the camera would see it at the given
        // placement: the camera's projection and viewport, and its view
        // either set here or (setView false) left to DrawMeshNow, which takes
        // the current camera's when one is rendering.
        public static void DrawNowAsSeenBy(Camera camera, Material material, Mesh mesh, Matrix4x4 placement, bool setView)
        {
            GL.PushMatrix();
            GL.LoadProjectionMatrix(camera.projectionMatrix);
            if (setView)
                GL.modelview = camera.worldToCameraMatrix;
            else
                GL.LoadIdentity();
            GL.Viewport(camera.pixelRect);
            material.SetPass(0);
            Graphics.DrawMeshNow(mesh, placement);
            GL.PopMatrix();
        }

        // One quad in immediate mode after the material's pass, its corners
        // in viewport units (0..1) over a size x size viewport, in one colour.
        public static void DrawColoredQuad(Material material, Vector3[] corners, Color color, int size)
        {
            GL.Viewport(new Rect { x = 0, y = 0, width = size, height = size });
            GL.PushMatrix();
            material.SetPass(0);
            GL.LoadOrtho();
            GL.Begin(GL.QUADS);
            GL.Color(color);
            foreach (Vector3 corner in corners)
                GL.Vertex(corner);
            GL.End();
            GL.PopMatrix();
        }

        // A render texture of the screen's size filled by drawing the
        // pattern into it, blitted to the screen, and the screen read back.
        public static Color32[] BlitRenderTextureToScreen(Material material, Texture2D pattern)
        {
            int width = pattern.width, height = pattern.height;
            RenderTexture target = new RenderTexture(width, height, 0);
            RenderTexture previous = RenderTexture.active;
            RenderTexture.active = target;
            DrawQuad(material, pattern, width, height);
            RenderTexture.active = previous;
            Graphics.Blit(target, (RenderTexture)null);
            Color32[] pixels = ReadActive(width, height);
            target.Release();
            KorviEngine.Object.DestroyImmediate(target);
            return pixels;
        }
    }
}
