// Scripts that drive compute shaders and compute buffers as game code does.
// The buffers live in a static list between the test's calls and are named
// by their index there (-1: null); each call returns what it read back or
// the exception it met, as text.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Threading;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class ComputeScripts
    {
        static readonly List<ComputeBuffer> s_Buffers = new List<ComputeBuffer>();
        static volatile bool s_FinalizerDone;

        static ComputeBuffer B(int index) { return index >= 0 ? s_Buffers[index] : null; }

        // A new buffer's index in the list.
        public static int MakeBuffer(int count, int stride, int type)
        {
            s_Buffers.Add(new ComputeBuffer(count, stride, (ComputeBufferType)type));
            return s_Buffers.Count - 1;
        }

        public static ComputeBuffer Buffer(int index) { return B(index); }

        // Releases every listed buffer (a second release of any does nothing).
        public static void ReleaseAll()
        {
            foreach (ComputeBuffer buffer in s_Buffers)
                if (buffer != null)
                    buffer.Release();
            s_Buffers.Clear();
        }

        public static string FindKernel(ComputeShader shader, string name)
        {
            return shader.HasKernel(name) + " " + Outcome.Of(() => shader.FindKernel(name).ToString());
        }

        // The outs start at 99 so that zeroing shows.
        public static string GroupSizes(ComputeShader shader, int kernel)
        {
            uint x = 99, y = 99, z = 99;
            string outcome = Outcome.OfAction(() => shader.GetKernelThreadGroupSizes(kernel, out x, out y, out z));
            return outcome + " " + x + " " + y + " " + z;
        }

        public static string SetValues(ComputeShader shader, int weights)
        {
            return Outcome.OfAction(() => {
                shader.SetFloat("_Scale", 2.5f);
                shader.SetInt("_Count", -7);
                shader.SetVector("_Offset", new Vector4 { x = 1, y = 2, z = 3, w = 4 });
                float[] values = null;
                if (weights >= 0)
                {
                    values = new float[weights];
                    for (int i = 0; i < weights; i++)
                        values[i] = i + 1;
                }
                shader.SetFloats("_Weights", values);
            });
        }

        public static string SetInts(ComputeShader shader, int[] values) { return Outcome.OfAction(() => shader.SetInts("_Weights", values)); }

        public static string SetTexture(ComputeShader shader, int kernel, string name, Texture texture)
        {
            return Outcome.OfAction(() => shader.SetTexture(kernel, name, texture));
        }

        public static string SetTextureFromGlobal(ComputeShader shader, int kernel, string name, string globalName)
        {
            return Outcome.OfAction(() => shader.SetTextureFromGlobal(kernel, name, globalName));
        }

        public static string SetBuffer(ComputeShader shader, int kernel, string name, int buffer)
        {
            return Outcome.OfAction(() => shader.SetBuffer(kernel, name, B(buffer)));
        }

        // With an arguments buffer (not -2) the indirect form, at offset 12.
        public static string Dispatch(ComputeShader shader, int kernel, int argsBuffer)
        {
            return Outcome.OfAction(() => {
                if (argsBuffer == -2)
                    shader.Dispatch(kernel, 2, 3, 4);
                else
                    shader.DispatchIndirect(kernel, B(argsBuffer), 12);
            });
        }

        public static string Shape(int buffer) { return Outcome.Of(() => B(buffer).count + " " + B(buffer).stride); }

        struct Tagged
        {
            public int value;
            public string tag;
        }

        // An array of the kind for a transfer: its elements as first and
        // second, or null.
        static Array MakeArray(string kind, int length)
        {
            switch (kind)
            {
                case "null": return null;
                case "vector":
                    {
                        Vector4[] a = new Vector4[length];
                        for (int i = 0; i < length; i++)
                            a[i] = new Vector4 { x = i, y = i + 0.5f, z = -i, w = 100 + i };
                        return a;
                    }
                case "float":
                case "float1000":
                    {
                        float[] a = new float[length];
                        for (int i = 0; i < length; i++)
                            a[i] = i + 1;
                        return a;
                    }
                case "grid": return new float[2, length];
                case "bool": return new bool[length];
                case "tagged": return new Tagged[length];
                case "string": return new string[length];
            }
            throw new ArgumentException(kind);
        }

        static string V(Vector4 v) { return "(" + v.x + " " + v.y + " " + v.z + " " + v.w + ")"; }

        static string Text(Array a)
        {
            if (a == null)
                return "null";
            string text = "";
            foreach (object value in a)
            {
                string item = value is Vector4 ? V((Vector4)value) : value.ToString();
                text += (text.Length > 0 ? " " : "") + item;
            }
            return text;
        }

        // SetData of a fresh array of the kind, then GetData into another:
        // what the second holds. "float1000" and "string" pass element
        // sizes of their own, as only reflection can.
        public static string RoundTrip(int buffer, string kind, int length)
        {
            return Outcome.Of(() => {
                ComputeBuffer b = B(buffer);
                Array source = MakeArray(kind, length);
                Array target = MakeArray(kind == "float1000" || kind == "vector" || kind == "float" ? "null" : kind, length);
                if (target == null && source != null)
                    target = Array.CreateInstance(source.GetType().GetElementType(), length);
                if (kind == "float1000" || kind == "string")
                {
                    MethodInfo set = typeof(ComputeBuffer).GetMethod("InternalSetData", BindingFlags.NonPublic | BindingFlags.Instance);
                    int size = kind == "string" ? IntPtr.Size : 1000;
                    try
                    {
                        set.Invoke(b, new object[] { source, size });
                    }
                    catch (TargetInvocationException e)
                    {
                        throw e.InnerException;
                    }
                }
                else
                    b.SetData(source);
                b.GetData(target);
                return Text(target);
            });
        }

        public static string SetCounter(int buffer, uint value) { return Outcome.OfAction(() => B(buffer).SetCounterValue(value)); }

        public static string CopyCount(int source, int destination, int offset)
        {
            return Outcome.OfAction(() => ComputeBuffer.CopyCount(B(source), B(destination), offset));
        }

        // Releases the buffer twice; every later call meets a null reference.
        public static string ReleaseTwice(int buffer)
        {
            ComputeBuffer b = B(buffer);
            b.Release();
            b.Dispose();
            return Outcome.Of(() => b.count.ToString()) + " / " + Outcome.OfAction(() => b.SetData(new float[4]))
                   + " / " + Outcome.OfAction(() => b.SetCounterValue(1));
        }

        // The buffer's finalizer runs twice on a thread of its own after the
        // main thread released it too (as a collector would after a
        // resurrection); the buffer leaves the list.
        public static string FinalizeOnAnotherThread(int buffer, bool releaseFirst)
        {
            ComputeBuffer b = B(buffer);
            s_Buffers[buffer] = null;
            s_FinalizerDone = false;
            if (releaseFirst)
                b.Release();
            MethodInfo finalizer = typeof(ComputeBuffer).GetMethod("Finalize", BindingFlags.NonPublic | BindingFlags.Instance);
            Thread thread = new Thread(() => {
                finalizer.Invoke(b, null);
                finalizer.Invoke(b, null);
                s_FinalizerDone = true;
            });
            thread.Start();
            return "ok";
        }

        public static bool FinalizerDone() { return s_FinalizerDone; }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Abandon(int count)
        {
            for (int i = 0; i < count; i++)
            {
                ComputeBuffer b = new ComputeBuffer(4, 4);
                // A released one is finalized too (made finalizable again).
                if (i % 2 == 0)
                {
                    b.Release();
                    GC.ReRegisterForFinalize(b);
                }
            }
        }

        // Buffers left to the collector's own finalizer thread.
        public static void AbandonAndCollect(int count)
        {
            Abandon(count);
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }

        // The other script calls that take a compute buffer.
        public static string UseElsewhere(int buffer, bool preserveCounter, CommandBuffer commands)
        {
            return Outcome.OfAction(() => {
                Graphics.SetRandomWriteTarget(1, B(buffer), preserveCounter);
                Graphics.DrawProceduralIndirect(MeshTopology.Triangles, B(buffer), 8);
                Shader.SetGlobalBuffer("_GlobalData", B(buffer));
                if (commands != null)
                    commands.DrawProceduralIndirect(new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 }, null, 0, MeshTopology.Points, B(buffer), 4);
            });
        }
    }
}
