// General-purpose GPU programs and the buffers they read and write: a
// compute shader asset's kernels are found by name, given values, textures
// and buffers, and dispatched; a compute buffer is device memory its script
// object owns until Release (or, as a last resort, its finalizer).
using System;
using System.Runtime.InteropServices;

namespace KorviEngine
{
    [Flags]
    public enum ComputeBufferType
    {
        Default = 0,
        Raw = 1,
        Append = 2,
        Counter = 4,
        IndirectArguments = 256
    }

    public sealed partial class ComputeShader : Object
    {
        public void SetVector(string name, Vector4 val) { INTERNAL_CALL_SetVector(name, ref val); }
        public void SetFloats(string name, params float[] values) { Internal_SetFloats(name, values); }
        public void SetInts(string name, params int[] values) { Internal_SetInts(name, values); }

        public void DispatchIndirect(int kernelIndex, ComputeBuffer argsBuffer, uint argsOffset = 0)
        {
            Internal_DispatchIndirect(kernelIndex, argsBuffer, argsOffset);
        }
    }

    public sealed partial class ComputeBuffer : IDisposable
    {
        public ComputeBuffer(int count, int stride) : this(count, stride, ComputeBufferType.Default) {}

        public ComputeBuffer(int count, int stride, ComputeBufferType type) { InitBuffer(this, count, stride, type); }

        // Releasing twice, or after Release, does nothing: the engine
        // empties the pointer field before it frees the buffer.
        ~ComputeBuffer() { DestroyBuffer(this); }

        public void Dispose()
        {
            DestroyBuffer(this);
            GC.SuppressFinalize(this);
        }

        public void Release() { Dispose(); }

        // The element size passed is what the array's element type takes
        // unmanaged; the engine refuses it unless the array's own elements
        // have that size.
        public void SetData(Array data) { InternalSetData(data, ElementSize(data)); }
        public void GetData(Array data) { InternalGetData(data, ElementSize(data)); }

        static int ElementSize(Array data) { return data != null ? Marshal.SizeOf(data.GetType().GetElementType()) : 0; }
    }
}
