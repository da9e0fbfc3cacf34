// The loops of the render binding benchmarks: Material.SetFloat and
// Camera.WorldToScreenPoint through their generated calls against the same
// work through externs the benchmark registers by hand without a check.
using System.Runtime.CompilerServices;
using KorviEngine;

namespace Korvi.Tests
{
    public static class RenderBindingBench
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RawSetFloat(Material material, int nameID, float value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RawWorldToScreenPoint(Camera camera, ref Vector3 position, out Vector3 value);

        public static void SetFloat(Material material, int count)
        {
            int id = Shader.PropertyToID("_Shininess");
            for (int i = 0; i < count; i++)
                material.SetFloat(id, i * 0.001f);
        }

        public static void SetFloatRaw(Material material, int count)
        {
            int id = Shader.PropertyToID("_Shininess");
            for (int i = 0; i < count; i++)
                RawSetFloat(material, id, i * 0.001f);
        }

        public static float WorldToScreen(Camera camera, int count)
        {
            float sum = 0;
            for (int i = 0; i < count; i++)
                sum += camera.WorldToScreenPoint(new Vector3(i * 0.001f, 0.5f, 4)).x;
            return sum;
        }

        public static float WorldToScreenRaw(Camera camera, int count)
        {
            float sum = 0;
            for (int i = 0; i < count; i++)
            {
                Vector3 p = new Vector3(i * 0.001f, 0.5f, 4);
                Vector3 screen;
                RawWorldToScreenPoint(camera, ref p, out screen);
                sum += screen.x;
            }
            return sum;
        }
    }
}
