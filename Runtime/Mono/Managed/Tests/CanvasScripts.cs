// Scripts on the canvas UI's script face: a listener counting the engine's
// will-render calls, and a canvas renderer driven through its colour,
// material and mesh calls, reporting what it read back as text.
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class CanvasScripts
    {
        static int s_Heard;

        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        static string Name(Object o) { return o != null ? o.name : "null"; }
        static void Count() { s_Heard++; }
        static void Throw() { throw new System.InvalidOperationException("a listener failed"); }

        // From zero; listening twice still counts each call once.
        public static void Listen(bool alsoThrow)
        {
            s_Heard = 0;
            Canvas.willRenderCanvases -= Count;
            Canvas.willRenderCanvases += Count;
            Canvas.willRenderCanvases -= Throw;
            if (alsoThrow)
                Canvas.willRenderCanvases += Throw;
        }

        public static void StopListening()
        {
            Canvas.willRenderCanvases -= Count;
            Canvas.willRenderCanvases -= Throw;
        }

        public static int Heard() { return s_Heard; }

        // Colour, alpha, two material slots (the second set to material, the
        // first to a destroyed one), the slots read back in and out of range,
        // then no mesh, no texture and a clear.
        public static string DriveRenderer(CanvasRenderer renderer, Material material, Material destroyed)
        {
            return Outcome.Of(() => {
                renderer.SetColor(new Color(0.25f, 0.5f, 0.75f, 1));
                renderer.SetAlpha(0.5f);
                Color c = renderer.GetColor();
                renderer.materialCount = 2;
                renderer.SetMaterial(material, 1);
                renderer.SetMaterial(destroyed, 0);
                string text = F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(renderer.GetAlpha()) + " count " + renderer.materialCount + " [" +
                              Name(renderer.GetMaterial(0)) + "," + Name(renderer.GetMaterial(1)) + "," + Name(renderer.GetMaterial(2)) + "," +
                              Name(renderer.GetMaterial(-1)) + "]";
                renderer.SetMesh(null);
                renderer.SetTexture(null);
                renderer.Clear();
                return text;
            });
        }
    
        // The scale factor set through a nested canvas, read from both.
        public static string ScaleThroughNested(Canvas root, Canvas nested, float factor)
        {
            return Outcome.Of(() => {
                nested.scaleFactor = factor;
                return F(root.scaleFactor) + " " + F(nested.scaleFactor);
            });
        }
    }
}
