// The displays a script can address: this player has exactly one.
using System;

namespace KorviEngine
{
    public sealed partial class Display
    {
        readonly IntPtr m_NativeDisplay;

        Display(IntPtr nativeDisplay) { m_NativeDisplay = nativeDisplay; }

        public static Display main = new Display(IntPtr.Zero);
        public static Display[] displays = new Display[] {main};

        public int systemWidth { get { int w, h; GetSystemExtImpl(m_NativeDisplay, out w, out h); return w; } }
        public int systemHeight { get { int w, h; GetSystemExtImpl(m_NativeDisplay, out w, out h); return h; } }
        public int renderingWidth { get { int w, h; GetRenderingExtImpl(m_NativeDisplay, out w, out h); return w; } }
        public int renderingHeight { get { int w, h; GetRenderingExtImpl(m_NativeDisplay, out w, out h); return h; } }

        public RenderBuffer colorBuffer { get { RenderBuffer color, depth; GetRenderingBuffersImpl(m_NativeDisplay, out color, out depth); return color; } }
        public RenderBuffer depthBuffer { get { RenderBuffer color, depth; GetRenderingBuffersImpl(m_NativeDisplay, out color, out depth); return depth; } }

        public void SetRenderingResolution(int w, int h) { SetRenderingResolutionImpl(m_NativeDisplay, w, h); }
        public void Activate() { ActivateDisplayImpl(m_NativeDisplay, 0, 0, 60); }
        public void Activate(int width, int height, int refreshRate) { ActivateDisplayImpl(m_NativeDisplay, width, height, refreshRate); }
        public void SetParams(int width, int height, int x, int y) { SetParamsImpl(m_NativeDisplay, width, height, x, y); }

        public delegate void DisplaysUpdatedDelegate();

        public static event DisplaysUpdatedDelegate onDisplaysUpdated;

        // The engine's list of displays, first the main one; an empty list
        // keeps the displays scripts already hold.
        static void RecreateDisplayList(IntPtr[] nativeDisplay)
        {
            if (nativeDisplay == null || nativeDisplay.Length == 0)
                return;
            Display[] list = new Display[nativeDisplay.Length];
            for (int i = 0; i < nativeDisplay.Length; i++)
                list[i] = new Display(nativeDisplay[i]);
            displays = list;
            main = list[0];
        }

        static void FireDisplaysUpdated()
        {
            DisplaysUpdatedDelegate handler = onDisplaysUpdated;
            if (handler != null)
                handler();
        }

        public static Vector3 RelativeMouseAt(Vector3 inputMouseCoordinates)
        {
            int rx, ry;
            int display = RelativeMouseAtImpl((int)inputMouseCoordinates.x, (int)inputMouseCoordinates.y, out rx, out ry);
            return new Vector3(rx, ry, display);
        }
    }
}
