// Scripts that drive cameras the way game code does; each returns what it
// saw (or the exception it met) as text.
using System;
using System.Globalization;
using System.Reflection;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class CameraScripts
    {
        // Adding zero turns a negative zero into zero, which prints without a sign.
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        // Writes one setting through its property and reads it back.
        public static string SetAndGet(Camera c, string property, float value)
        {
            return Outcome.Of(() => {
                bool flag = value != 0;
                switch (property)
                {
                case "fieldOfView": c.fieldOfView = value; return F(c.fieldOfView);
                case "nearClipPlane": c.nearClipPlane = value; return F(c.nearClipPlane);
                case "farClipPlane": c.farClipPlane = value; return F(c.farClipPlane);
                case "renderingPath": c.renderingPath = (RenderingPath)(int)value; return ((int)c.renderingPath).ToString();
                case "hdr": c.hdr = flag; return c.hdr.ToString();
                case "orthographicSize": c.orthographicSize = value; return F(c.orthographicSize);
                case "orthographic": c.orthographic = flag; return c.orthographic.ToString();
                case "opaqueSortMode": c.opaqueSortMode = (OpaqueSortMode)(int)value; return ((int)c.opaqueSortMode).ToString();
                case "transparencySortMode": c.transparencySortMode = (TransparencySortMode)(int)value; return ((int)c.transparencySortMode).ToString();
                case "depth": c.depth = value; return F(c.depth);
                case "aspect": c.aspect = value; return F(c.aspect);
                case "cullingMask": c.cullingMask = (int)value; return c.cullingMask.ToString();
                case "eventMask": c.eventMask = (int)value; return c.eventMask.ToString();
                case "clearFlags": c.clearFlags = (CameraClearFlags)(int)value; return ((int)c.clearFlags).ToString();
                case "stereoSeparation": c.stereoSeparation = value; return F(c.stereoSeparation);
                case "stereoConvergence": c.stereoConvergence = value; return F(c.stereoConvergence);
                case "cameraType": c.cameraType = (CameraType)(int)value; return ((int)c.cameraType).ToString();
                case "stereoMirrorMode": c.stereoMirrorMode = flag; return c.stereoMirrorMode.ToString();
                case "stereoTargetEye": c.stereoTargetEye = (StereoTargetEyeMask)(int)value; return ((int)c.stereoTargetEye).ToString();
                case "targetDisplay": c.targetDisplay = (int)value; return c.targetDisplay.ToString();
                case "useOcclusionCulling": c.useOcclusionCulling = flag; return c.useOcclusionCulling.ToString();
                case "layerCullSpherical": c.layerCullSpherical = flag; return c.layerCullSpherical.ToString();
                case "depthTextureMode": c.depthTextureMode = (DepthTextureMode)(int)value; return ((int)c.depthTextureMode).ToString();
                case "clearStencilAfterLightingPass": c.clearStencilAfterLightingPass = flag; return c.clearStencilAfterLightingPass.ToString();
                case "backgroundColor":
                    Color color = new Color { r = value, g = 0.25f, b = 0.5f, a = 1 };
                    c.backgroundColor = color;
                    return F(c.backgroundColor.r) + " " + F(c.backgroundColor.b);
                case "rect":
                    Rect rect = new Rect { x = value, y = 0, width = 0.5f, height = 0.5f };
                    c.rect = rect;
                    return F(c.rect.x) + " " + F(c.rect.width) + " " + c.pixelWidth + "x" + c.pixelHeight;
                }
                return "unknown property " + property;
            });
        }

        // The ray of two points that differ only in z, and whether they agree.
        public static string ScreenRays(Camera c)
        {
            Ray a = c.ScreenPointToRay(new Vector3(10, 20, 0));
            Ray b = c.ScreenPointToRay(new Vector3(10, 20, 99));
            Ray v = c.ViewportPointToRay(new Vector3(0.5f, 0.5f, 42));
            Ray w = c.ViewportPointToRay(new Vector3(0.5f, 0.5f, -3));
            bool same = a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.origin.z == b.origin.z && a.direction.x == b.direction.x
                        && a.direction.y == b.direction.y && a.direction.z == b.direction.z;
            bool sameViewport = v.direction.x == w.direction.x && v.direction.y == w.direction.y && v.direction.z == w.direction.z;
            return (same ? "same" : "different") + " " + (sameViewport ? "same" : "different") + " " + a.direction;
        }

        public static string Points(Camera c, Vector3 world)
        {
            Vector3 screen = c.WorldToScreenPoint(world);
            Vector3 viewport = c.WorldToViewportPoint(world);
            Vector3 back = c.ScreenToWorldPoint(screen);
            Vector3 fromViewport = c.ViewportToWorldPoint(viewport);
            Vector3 screenOfViewport = c.ViewportToScreenPoint(viewport);
            Vector3 viewportOfScreen = c.ScreenToViewportPoint(screen);
            return screen + " " + viewport + " " + back + " " + fromViewport + " " + screenOfViewport + " " + viewportOfScreen;
        }

        // The projection before, the oblique result's third row, and the projection after.
        public static string Oblique(Camera c, Vector4 plane)
        {
            Matrix4x4 before = c.projectionMatrix;
            Matrix4x4 oblique = c.CalculateObliqueMatrix(plane);
            Matrix4x4 after = c.projectionMatrix;
            bool unchanged = before.m20 == after.m20 && before.m22 == after.m22 && before.m23 == after.m23 && before.m00 == after.m00;
            return (unchanged ? "unchanged" : "changed") + " " + F(oblique.m20) + " " + F(oblique.m21) + " " + F(oblique.m22) + " " + F(oblique.m23);
        }

        static string Names(Camera[] cameras)
        {
            string text = cameras.Length + ":";
            foreach (Camera camera in cameras)
                text += " " + (camera == null ? "null" : camera.name);
            return text;
        }

        public static string AllCameras() { return Outcome.Of(() => Camera.allCamerasCount + " " + Names(Camera.allCameras)); }

        // Fills an array of the given length (-1: null).
        public static string FillCameras(int length)
        {
            return Outcome.Of(() => {
                Camera[] cameras = length < 0 ? null : new Camera[length];
                int count = Camera.GetAllCameras(cameras);
                return count + " " + Names(cameras);
            });
        }

        public static string MainAndCurrent()
        {
            Camera main = Camera.main;
            Camera current = Camera.current;
            return (main == null ? "null" : main.name) + " " + (current == null ? "null" : current.name);
        }

        public static string SetupCurrent(Camera c) { return Outcome.OfAction(() => Camera.SetupCurrent(c)); }

        // Length -1 passes null.
        public static string SetLayerCullDistances(Camera c, int length, float first)
        {
            return Outcome.Of(() => {
                float[] distances = length < 0 ? null : new float[length];
                if (length > 0)
                    distances[0] = first;
                c.layerCullDistances = distances;
                float[] read = c.layerCullDistances;
                return read.Length + " " + F(read[0]);
            });
        }

        public static string SetTargetBuffers(Camera c, int colorCount)
        {
            return Outcome.OfAction(() => c.SetTargetBuffers(new RenderBuffer[colorCount], new RenderBuffer()));
        }

        // A colour buffer whose surface address a script made up.
        public static string SetForgedTargetBuffer(Camera c)
        {
            return Outcome.OfAction(() => {
                object forged = new RenderBuffer();
                typeof(RenderBuffer).GetField("m_BufferPtr", BindingFlags.Instance | BindingFlags.NonPublic).SetValue(forged, new IntPtr(0x1234));
                c.SetTargetBuffers((RenderBuffer)forged, new RenderBuffer());
            });
        }

        public static string RenderToCubemap(Camera c, int which)
        {
            return Outcome.Of(() => (which == 0 ? c.RenderToCubemap((RenderTexture)null) : c.RenderToCubemap((Cubemap)null)).ToString());
        }

        public static string CopyFrom(Camera c, Camera other) { return Outcome.OfAction(() => c.CopyFrom(other)); }

        public static string IsFiltered(Camera c, GameObject go)
        {
            MethodInfo method = typeof(Camera).GetMethod("IsFiltered", BindingFlags.Instance | BindingFlags.NonPublic);
            return method.Invoke(c, new object[] { go }).ToString();
        }

        public static int PreviewCullingLayer()
        {
            PropertyInfo property = typeof(Camera).GetProperty("PreviewCullingLayer", BindingFlags.Static | BindingFlags.NonPublic);
            return (int)property.GetValue(null, null);
        }

        // 0: the view matrix, 1: the projection matrix of the eye, read then written.
        public static string StereoMatrix(Camera c, int which, int eye)
        {
            return Outcome.Of(() => {
                Camera.StereoscopicEye e = (Camera.StereoscopicEye)eye;
                Matrix4x4 m = which == 0 ? c.GetStereoViewMatrix(e) : c.GetStereoProjectionMatrix(e);
                m.m03 = 5;
                if (which == 0)
                    c.SetStereoViewMatrix(e, m);
                else
                    c.SetStereoProjectionMatrix(e, m);
                return F((which == 0 ? c.GetStereoViewMatrix(e) : c.GetStereoProjectionMatrix(e)).m03);
            });
        }

        public static string HDRWarnings(Camera c)
        {
            MethodInfo method = typeof(Camera).GetMethod("GetHDRWarnings", BindingFlags.Instance | BindingFlags.NonPublic);
            return ((string[])method.Invoke(c, null)).Length.ToString();
        }

        // 0: add, 1: remove, 2: remove the event's, 3: get; the count afterwards.
        public static string CommandBufferCall(Camera c, int how, int evt, CommandBuffer buffer)
        {
            return Outcome.Of(() => {
                CameraEvent e = (CameraEvent)evt;
                if (how == 0)
                    c.AddCommandBuffer(e, buffer);
                else if (how == 1)
                    c.RemoveCommandBuffer(e, buffer);
                else if (how == 2)
                    c.RemoveCommandBuffers(e);
                else
                {
                    CommandBuffer[] got = c.GetCommandBuffers(e);
                    foreach (CommandBuffer b in got)
                        b.Dispose();
                    return got.Length + " of " + c.commandBufferCount;
                }
                return c.commandBufferCount.ToString();
            });
        }

        public static CommandBuffer[] GetBuffers(Camera c, int evt) { return c.GetCommandBuffers((CameraEvent)evt); }

        public static void DisposeAll(CommandBuffer[] buffers)
        {
            foreach (CommandBuffer b in buffers)
                b.Dispose();
        }

        public static string Raycast(Camera c, float distance, Vector3 direction, int twoD)
        {
            MethodInfo method = typeof(Camera).GetMethod(twoD != 0 ? "RaycastTry2D" : "RaycastTry", BindingFlags.Instance | BindingFlags.NonPublic);
            Ray ray = new Ray(Vector3.zero, direction);
            object[] args = twoD != 0 ? new object[] { ray, distance } : new object[] { ray, distance, 0 };
            GameObject hit = (GameObject)method.Invoke(c, args);
            return hit == null ? "null" : hit.name;
        }

        public static string TargetTexture(Camera c)
        {
            return Outcome.Of(() => {
                c.targetTexture = null;
                return c.targetTexture == null ? "null" : c.targetTexture.name;
            });
        }

        static string s_Events = "";

        public static void ListenToCameraEvents()
        {
            s_Events = "";
            Camera.onPreCull = cam => s_Events += "PreCull " + cam.name + ";";
            Camera.onPreRender = cam => s_Events += "PreRender " + cam.name + ";";
            Camera.onPostRender = cam => s_Events += "PostRender " + cam.name + ";";
        }

        public static string TakeCameraEvents()
        {
            Camera.onPreCull = null;
            Camera.onPreRender = null;
            Camera.onPostRender = null;
            string events = s_Events;
            s_Events = "";
            return events;
        }

        public static string Render(Camera c, int how)
        {
            return Outcome.OfAction(() => {
                if (how == 0)
                    c.Render();
                else if (how == 1)
                    c.RenderWithShader(null, null);
                else
                    c.RenderDontRestore();
            });
        }
    }
}
