// The loops of the render binding benchmarks: Material.SetFloat and
// Camera.WorldToScreenPoint through their generated calls against the same
// work through externs the benchmark registers by hand without a check; and
// the raw conversion behind a method of the public one's shape (a Vector3 in
// and out by value), which tells the runtime's cost of that shape from the
// native call's; and the raw conversion as an extern taking and returning
// the Vector3 by value.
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
        // The same conversion with the Vector3 by value both ways (the runtime
        // passes it to native code as C does): the extern form the binding
        // tables could use instead of ref and out.
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern Vector3 RawWorldToScreenPointStructByValue(Camera camera, Vector3 position);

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

        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        static Vector3 RawWorldToScreenPointByValue(Camera camera, Vector3 position)
        {
            Vector3 value;
            RawWorldToScreenPoint(camera, ref position, out value);
            return value;
        }

        public static float WorldToScreenRawByValue(Camera camera, int count)
        {
            float sum = 0;
            for (int i = 0; i < count; i++)
                sum += RawWorldToScreenPointByValue(camera, new Vector3(i * 0.001f, 0.5f, 4)).x;
            return sum;
        }

        public static float WorldToScreenRawStructByValue(Camera camera, int count)
        {
            float sum = 0;
            for (int i = 0; i < count; i++)
                sum += RawWorldToScreenPointStructByValue(camera, new Vector3(i * 0.001f, 0.5f, 4)).x;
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
