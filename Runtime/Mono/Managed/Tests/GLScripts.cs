// Scripts that draw in immediate mode and move the device's matrices the way
// game code does; each returns what it read back (or the exception it met).
using System;
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class GLScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        // One primitive with a colour, both texture-coordinate forms and both vertex forms.
        public static string Draw(int mode)
        {
            return Outcome.OfAction(() => {
                GL.Begin(mode);
                GL.Color(new Color { r = 1, g = 0.5f, b = 0.25f, a = 1 });
                GL.TexCoord2(0.5f, 0.25f);
                GL.MultiTexCoord3(1, 1, 2, 3);
                GL.Vertex3(1, 2, 3);
                GL.TexCoord(new Vector3(4, 5, 6));
                GL.MultiTexCoord(2, new Vector3(7, 8, 9));
                GL.MultiTexCoord2(3, 1, 1);
                GL.Vertex(new Vector3(4, 5, 6));
                GL.End();
            });
        }

        public static void PushMatrix() { GL.PushMatrix(); }
        public static void PopMatrix() { GL.PopMatrix(); }

        // Push, replace the view, world and projection, pop.
        public static void PushChangePop(Matrix4x4 world, Matrix4x4 projection)
        {
            GL.PushMatrix();
            GL.LoadIdentity();
            GL.MultMatrix(world);
            GL.LoadProjectionMatrix(projection);
            GL.PopMatrix();
        }

        public static Matrix4x4 MultTwice(Matrix4x4 a, Matrix4x4 b)
        {
            GL.MultMatrix(a);
            GL.MultMatrix(b);
            return GL.modelview;
        }

        public static Matrix4x4 SetModelview(Matrix4x4 view)
        {
            GL.modelview = view;
            return GL.modelview;
        }

        public static void Clear(bool clearDepth, bool clearColor) { GL.Clear(clearDepth, clearColor, new Color { r = 0.25f, g = 0.5f, b = 0.75f, a = 1 }, 0.5f); }

        public static Matrix4x4 InvalidateState()
        {
            GL.InvalidateState();
            return GL.modelview;
        }

        public static string States()
        {
            GL.wireframe = true;
            GL.sRGBWrite = true;
            GL.invertCulling = true;
            string on = GL.wireframe + " " + GL.sRGBWrite + " " + GL.invertCulling;
            GL.SetRevertBackfacing(false);
            GL.wireframe = false;
            GL.sRGBWrite = false;
            return on + " / " + GL.wireframe + " " + GL.sRGBWrite + " " + GL.invertCulling;
        }

        public static void LoadOrtho() { GL.LoadOrtho(); }
        public static void LoadPixelMatrix() { GL.LoadPixelMatrix(); }
        public static void LoadPixelMatrixArgs(float left, float right, float bottom, float top) { GL.LoadPixelMatrix(left, right, bottom, top); }
        public static void Viewport(float x, float y, float w, float h) { GL.Viewport(new Rect { x = x, y = y, width = w, height = h }); }
        public static Matrix4x4 GPUProjection(Matrix4x4 projection, bool intoTexture) { return GL.GetGPUProjectionMatrix(projection, intoTexture); }

        public static string PluginEvents(IntPtr callback, int eventID)
        {
            return Outcome.OfAction(() => {
                GL.IssuePluginEvent(eventID);
                GL.IssuePluginEvent(callback, eventID);
                GL.Flush();
                GL.RenderTargetBarrier();
            });
        }
    }
}
