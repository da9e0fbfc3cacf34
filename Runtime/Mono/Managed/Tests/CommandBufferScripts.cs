// Scripts that record command buffers the way game code does; each returns
// "ok" or the exception it met as text.
using System;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class CommandBufferScripts
    {
        public static CommandBuffer Make() { return new CommandBuffer(); }

        // One recording call, named by what; arg is its object argument and n its count or flag.
        public static string Record(CommandBuffer b, string what, KorviEngine.Object arg, int n)
        {
            return Outcome.OfAction(() => {
                Matrix4x4 m = new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 };
                switch (what)
                {
                case "DrawMesh": b.DrawMesh((Mesh)arg, m, null, 0, -1, null); break;
                case "DrawRenderer": b.DrawRenderer((Renderer)arg, null); break;
                case "DrawProcedural": b.DrawProcedural(m, null, 0, MeshTopology.Triangles, 3, 1, null); break;
                case "DrawProceduralIndirect": b.DrawProceduralIndirect(m, null, 0, MeshTopology.Triangles, null); break;
                case "SetRenderTarget": b.SetRenderTarget(new RenderTargetIdentifier(BuiltinRenderTextureType.CameraTarget)); break;
                case "SetRenderTargetColorDepth": b.SetRenderTarget(BuiltinRenderTextureType.CameraTarget, BuiltinRenderTextureType.Depth); break;
                case "SetRenderTargets":
                    RenderTargetIdentifier[] colors = n < 0 ? null : new RenderTargetIdentifier[n];
                    for (int i = 0; i < n; i++)
                        colors[i] = new RenderTargetIdentifier(100 + i);
                    b.SetRenderTarget(colors, BuiltinRenderTextureType.Depth);
                    break;
                case "BlitTexture": b.Blit((Texture)arg, BuiltinRenderTextureType.CameraTarget); break;
                case "BlitIdentifier": b.Blit(BuiltinRenderTextureType.CurrentActive, BuiltinRenderTextureType.CameraTarget); break;
                case "GetTemporaryRT": b.GetTemporaryRT(7, 64, 32, n, FilterMode.Bilinear); break;
                case "ReleaseTemporaryRT": b.ReleaseTemporaryRT(7); break;
                case "ClearRenderTarget": b.ClearRenderTarget((n & 2) != 0, (n & 1) != 0, new Color { r = 1, a = 1 }, 0.5f); break;
                case "SetGlobalFloat": b.SetGlobalFloat(3, 1.5f); break;
                case "SetGlobalVector": b.SetGlobalVector(3, new Vector4 { x = 1 }); break;
                case "SetGlobalColor": b.SetGlobalColor(3, new Color { g = 1 }); break;
                case "SetGlobalMatrix": b.SetGlobalMatrix(3, m); break;
                case "SetGlobalFloatArray": b.SetGlobalFloatArray(3, n < 0 ? null : new float[n]); break;
                case "SetGlobalVectorArray": b.SetGlobalVectorArray(3, new Vector4[n]); break;
                case "SetGlobalMatrixArray": b.SetGlobalMatrixArray(3, new Matrix4x4[n]); break;
                case "SetGlobalTexture": b.SetGlobalTexture(3, BuiltinRenderTextureType.CameraTarget); break;
                case "SetShadowSamplingMode": b.SetShadowSamplingMode(BuiltinRenderTextureType.CurrentActive, ShadowSamplingMode.RawDepth); break;
                case "IssuePluginEvent": b.IssuePluginEvent(IntPtr.Zero, 9); break;
                case "Clear": b.Clear(); break;
                case "Release": b.Release(); break;
                default: throw new ArgumentException("unknown call " + what);
                }
            });
        }

        public static int Size(CommandBuffer b) { return b.sizeInBytes; }

        public static string Name(CommandBuffer b, string name)
        {
            return Outcome.Of(() => {
                string before = b.name;
                b.name = name;
                return before + "|" + b.name;
            });
        }

        public static string SizeAfterRelease(CommandBuffer b) { return Outcome.Of(() => b.sizeInBytes.ToString()); }
    }
}
