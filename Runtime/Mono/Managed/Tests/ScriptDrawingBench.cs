// The loops of the script drawing benchmarks: Graphics.DrawMesh of many
// meshes and GL quads through their generated calls, and the same quads
// through externs the benchmark registers by hand without a check.
using System.Runtime.CompilerServices;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ScriptDrawingBench
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RawBegin(int mode);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RawVertex3(float x, float y, float z);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RawEnd();

        struct EmptyArguments
        {
            public int layer, submeshIndex;
            public Matrix4x4 matrix;
            public int castShadows, receiveShadows, anchor;
            public bool useLightProbes;
        }
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RawEmptyDraw(ref EmptyArguments arguments, object properties, Material material, Mesh mesh, Camera camera);

        public static void EmptyDraws(Mesh[] meshes, Material material)
        {
            EmptyArguments arguments = new EmptyArguments();
            for (int i = 0; i < meshes.Length; i++)
            {
                arguments.matrix.m03 = i * 0.01f;
                RawEmptyDraw(ref arguments, null, material, meshes[i], null);
            }
        }

        public static void DrawMeshes(Mesh[] meshes, Material material)
        {
            Matrix4x4 matrix = new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 };
            for (int i = 0; i < meshes.Length; i++)
            {
                matrix.m03 = i * 0.01f;
                Graphics.DrawMesh(meshes[i], matrix, material, 0);
            }
        }

        public static void Quads(int count)
        {
            GL.Begin(GL.QUADS);
            for (int i = 0; i < count; i++)
            {
                float x = (i % 100) * 0.01f, y = (i / 100) * 0.01f;
                GL.Vertex3(x, y, 0);
                GL.Vertex3(x, y + 0.01f, 0);
                GL.Vertex3(x + 0.01f, y + 0.01f, 0);
                GL.Vertex3(x + 0.01f, y, 0);
            }
            GL.End();
        }

        public static void QuadsRaw(int count)
        {
            RawBegin(GL.QUADS);
            for (int i = 0; i < count; i++)
            {
                float x = (i % 100) * 0.01f, y = (i / 100) * 0.01f;
                RawVertex3(x, y, 0);
                RawVertex3(x, y + 0.01f, 0);
                RawVertex3(x + 0.01f, y + 0.01f, 0);
                RawVertex3(x + 0.01f, y, 0);
            }
            RawEnd();
        }
    }
}
