// Renderers and material property blocks as scripts see them: the
// enumerations of a renderer's switches, the block's lifetime and the forms
// of its calls by property name.
using System;
using System.Collections.Generic;

namespace KorviEngine.Rendering
{
    // One reflection probe that affects a renderer, with its weight.
    public struct ReflectionProbeBlendInfo
    {
        public ReflectionProbe probe;
        public float weight;
    }

    public enum ShadowCastingMode
    {
        Off = 0,
        On = 1,
        TwoSided = 2,
        ShadowsOnly = 3
    }

    public enum LightProbeUsage
    {
        Off = 0,
        BlendProbes = 1,
        UseProxyVolume = 2
    }

    public enum ReflectionProbeUsage
    {
        Off = 0,
        BlendProbes = 1,
        BlendProbesAndSkybox = 2,
        Simple = 3
    }
}

namespace KorviEngine
{
    public partial class Renderer
    {
        // The probes the renderer samples, the first two with their blend
        // weights; the list's storage is reused when it is large enough.
        public void GetClosestReflectionProbes(List<KorviEngine.Rendering.ReflectionProbeBlendInfo> result)
        {
            GetClosestReflectionProbesInternal(result);
        }
    }

    public sealed partial class MaterialPropertyBlock
    {
        public MaterialPropertyBlock() { InitBlock(); }

        ~MaterialPropertyBlock() { DestroyBlock(); }

        // Releases the sheet now; the block is unusable afterwards.
        public void Dispose()
        {
            DestroyBlock();
            GC.SuppressFinalize(this);
        }

        public void SetFloat(string name, float value) { SetFloat(Shader.PropertyToID(name), value); }
        public void SetVector(int nameID, Vector4 value) { INTERNAL_CALL_SetVector(nameID, ref value); }
        public void SetVector(string name, Vector4 value) { SetVector(Shader.PropertyToID(name), value); }
        public void SetColor(int nameID, Color value) { INTERNAL_CALL_SetColor(nameID, ref value); }
        public void SetColor(string name, Color value) { SetColor(Shader.PropertyToID(name), value); }
        public void SetMatrix(int nameID, Matrix4x4 value) { INTERNAL_CALL_SetMatrix(nameID, ref value); }
        public void SetMatrix(string name, Matrix4x4 value) { SetMatrix(Shader.PropertyToID(name), value); }
        public void SetTexture(string name, Texture value) { SetTexture(Shader.PropertyToID(name), value); }
        public void SetBuffer(string name, ComputeBuffer value) { SetBuffer(Shader.PropertyToID(name), value); }
        public void SetFloatArray(string name, float[] values) { SetFloatArray(Shader.PropertyToID(name), values); }
        public void SetVectorArray(string name, Vector4[] values) { SetVectorArray(Shader.PropertyToID(name), values); }
        public void SetMatrixArray(string name, Matrix4x4[] values) { SetMatrixArray(Shader.PropertyToID(name), values); }
        public float GetFloat(string name) { return GetFloat(Shader.PropertyToID(name)); }
        public Vector4 GetVector(int nameID)
        {
            Vector4 value;
            INTERNAL_CALL_GetVector(nameID, out value);
            return value;
        }
        public Vector4 GetVector(string name) { return GetVector(Shader.PropertyToID(name)); }
        public Matrix4x4 GetMatrix(int nameID)
        {
            Matrix4x4 value;
            INTERNAL_CALL_GetMatrix(nameID, out value);
            return value;
        }
        public Matrix4x4 GetMatrix(string name) { return GetMatrix(Shader.PropertyToID(name)); }
        public Texture GetTexture(string name) { return GetTexture(Shader.PropertyToID(name)); }
    }
}
