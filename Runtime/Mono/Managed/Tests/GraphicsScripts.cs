// Scripts that draw, blit and bind render targets the way game code does;
// each returns what it met (an exception as "Kind: message") as text.
using System;
using KorviEngine;
using KorviEngine.Rendering;

namespace Korvi.Tests
{
    public static class GraphicsScripts
    {
        public static string LoadAction(RenderBuffer buffer, int set)
        {
            return Outcome.Of(() => {
                if (set >= 0)
                    buffer.loadAction = (RenderBufferLoadAction)set;
                return ((int)buffer.loadAction).ToString();
            });
        }

        public static string StoreAction(RenderBuffer buffer, int set)
        {
            return Outcome.Of(() => {
                if (set >= 0)
                    buffer.storeAction = (RenderBufferStoreAction)set;
                return ((int)buffer.storeAction).ToString();
            });
        }

        public static string NativePointer(RenderBuffer buffer)
        {
            return Outcome.Of(() => buffer.GetNativeRenderBufferPtr().ToInt64().ToString());
        }

        public static string SetTarget(RenderBuffer color, RenderBuffer depth)
        {
            return Outcome.OfAction(() => Graphics.SetRenderTarget(color, depth));
        }

        // "simple" or "full" set-up of the colour array.
        public static string SetTargets(RenderBuffer[] colors, RenderBuffer depth, bool full)
        {
            return Outcome.OfAction(() => {
                if (full)
                    Graphics.SetRenderTarget(colors, depth, 0, CubemapFace.Unknown, 0, new RenderBufferLoadAction[] { RenderBufferLoadAction.DontCare },
                                             new RenderBufferStoreAction[] { RenderBufferStoreAction.DontCare }, RenderBufferLoadAction.Load,
                                             RenderBufferStoreAction.Store);
                else
                    Graphics.SetRenderTarget(colors, depth);
            });
        }

        public static string Active()
        {
            RenderBuffer color = Graphics.activeColorBuffer, depth = Graphics.activeDepthBuffer;
            return color.GetNativeRenderBufferPtr().ToInt64() + " " + depth.GetNativeRenderBufferPtr().ToInt64();
        }

        // 0: Blit with a material, 1: BlitMultiTap with two offsets, 2: BlitMultiTap without offsets.
        public static string Blit(Texture source, RenderTexture dest, Material material, int how)
        {
            return Outcome.OfAction(() => {
                if (how == 0)
                    Graphics.Blit(source, dest, material);
                else if (how == 1)
                    Graphics.BlitMultiTap(source, dest, material, new Vector2(1, 0), new Vector2(0, 1));
                else
                    Graphics.BlitMultiTap(source, dest, material, null);
            });
        }

        // The rectangle (10, 20, 30, 40) of the lower left quarter of the
        // texture, with the given borders.
        public static string DrawTexture(Texture texture, Material material, int left, int right, int top, int bottom)
        {
            return Outcome.OfAction(() => Graphics.DrawTexture(new Rect { x = 10, y = 20, width = 30, height = 40 }, texture,
                                                               new Rect { x = 0, y = 0, width = 0.5f, height = 0.5f }, left, right, top, bottom,
                                                               new Color32 { r = 11, g = 22, b = 33, a = 44 }, material));
        }

        public static string CopyTexture(Texture source, Texture dest)
        {
            return Outcome.OfAction(() => Graphics.CopyTexture(source, dest));
        }

        // The block's _Glow is 2 for the draw and 9 after it.
        public static string DrawMesh(Mesh mesh, Material material, Camera camera, bool withBlock, Transform anchor, bool lightProbes)
        {
            return Outcome.OfAction(() => {
                Matrix4x4 matrix = new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1, m03 = 5 };
                MaterialPropertyBlock block = withBlock ? new MaterialPropertyBlock() : null;
                if (block != null)
                    block.SetFloat("_Glow", 2);
                Graphics.DrawMesh(mesh, matrix, material, 3, camera, 0, block, ShadowCastingMode.TwoSided, false, anchor, lightProbes);
                if (block != null)
                    block.SetFloat("_Glow", 9);
                Graphics.DrawMesh(mesh, new Vector3(0, 7, 0), new Quaternion(0, 0, 0, 1), material, 4, camera, 0, null, ShadowCastingMode.Off, true, null, false);
            });
        }

        // Each matrix entry its own value (row * 4 + column + 1), so a slip in
        // how the matrix reaches the draw shows in the entry it moved.
        public static string DrawMeshWithDistinctEntries(Mesh mesh, Material material)
        {
            return Outcome.OfAction(() => {
                Matrix4x4 matrix = new Matrix4x4 {
                    m00 = 1, m01 = 2, m02 = 3, m03 = 4, m10 = 5, m11 = 6, m12 = 7, m13 = 8,
                    m20 = 9, m21 = 10, m22 = 11, m23 = 12, m30 = 13, m31 = 14, m32 = 15, m33 = 16
                };
                Graphics.DrawMesh(mesh, matrix, material, 6, null, 0, null, ShadowCastingMode.ShadowsOnly, true, null, false);
            });
        }

        public static string DrawMeshNow(Mesh mesh)
        {
            return Outcome.OfAction(() => {
                Graphics.DrawMeshNow(mesh, new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 });
                Graphics.DrawMeshNow(mesh, Vector3.zero, new Quaternion(0, 0, 0, 1), 0);
            });
        }

        public static string Procedural(ComputeBuffer buffer)
        {
            return Outcome.OfAction(() => {
                Graphics.DrawProceduralIndirect(MeshTopology.Triangles, buffer, 0);
                Graphics.SetRandomWriteTarget(1, buffer, false);
            });
        }

        public static string RandomWriteBuffer(ComputeBuffer buffer, bool preserveCounterValue)
        {
            return Outcome.OfAction(() => Graphics.SetRandomWriteTarget(3, buffer, preserveCounterValue));
        }

        public static string ProceduralIndirect(ComputeBuffer buffer)
        {
            return Outcome.OfAction(() => Graphics.DrawProceduralIndirect(MeshTopology.Triangles, buffer, 8));
        }

        public static string Misc(CommandBuffer commands, Light[] lights, RenderTexture target)
        {
            return Outcome.OfAction(() => {
                Graphics.ExecuteCommandBuffer(commands);
                Graphics.SetupVertexLights(lights);
                Graphics.SetRandomWriteTarget(2, target);
                Graphics.ClearRandomWriteTargets();
                Graphics.DrawProcedural(MeshTopology.Points, 3, 1);
            });
        }
    }
}
