// Scripts that give meshes to filters and renderers, skin them and batch
// them; each returns what it read back (or the exception it met) as text.
using System;
using System.Globalization;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class MeshRendererScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        public static string Filter(MeshFilter filter, MeshRenderer renderer, Mesh mesh)
        {
            return Outcome.Of(() => {
                filter.sharedMesh = mesh;
                string text = (filter.sharedMesh == mesh).ToString();
                Mesh own = filter.mesh;
                text += " " + (own != mesh) + " " + (filter.sharedMesh == own) + " " + (filter.mesh == own);
                renderer.additionalVertexStreams = mesh;
                text += " " + (renderer.additionalVertexStreams == mesh);
                renderer.additionalVertexStreams = null;
                filter.sharedMesh = null;
                return text + " " + (filter.sharedMesh == null) + " " + (renderer.additionalVertexStreams == null);
            });
        }

        // Bones and the root bone handed over in a transform wrapper that
        // holds another class's object (its native pointer copied in through
        // reflection, and put back afterwards).
        public static string DisguisedBones(SkinnedMeshRenderer skinned, Transform bone, Transform disguise, KorviEngine.Object inside)
        {
            FieldInfo cachedPtr = typeof(KorviEngine.Object).GetField("m_CachedPtr", BindingFlags.NonPublic | BindingFlags.Instance);
            object own = cachedPtr.GetValue(disguise);
            cachedPtr.SetValue(disguise, cachedPtr.GetValue(inside));
            string text;
            try
            {
                text = Outcome.OfAction(() => { skinned.bones = new Transform[] { bone, disguise }; });
                text += " " + Outcome.OfAction(() => { skinned.rootBone = disguise; });
            }
            finally
            {
                cachedPtr.SetValue(disguise, own);
            }
            return text + " | " + skinned.bones.Length + " " + (skinned.bones[0] == bone) + " " + (skinned.bones[1] == null) + " " + (skinned.rootBone == null);
        }

        public static string Skinned(SkinnedMeshRenderer skinned, Mesh mesh, Transform bone)
        {
            return Outcome.Of(() => {
                skinned.sharedMesh = mesh;
                skinned.bones = new Transform[] { bone, null };
                string text = (skinned.sharedMesh == mesh) + " " + skinned.bones.Length + " " + (skinned.bones[0] == bone) + " " + (skinned.bones[1] == null);
                skinned.bones = null;
                text += " " + skinned.bones.Length;
                skinned.rootBone = bone;
                text += " " + (skinned.rootBone == bone);
                skinned.quality = SkinQuality.Bones2;
                skinned.updateWhenOffscreen = true;
                skinned.skinnedMotionVectors = false;
                text += " " + (int)skinned.quality + " " + skinned.updateWhenOffscreen + " " + skinned.skinnedMotionVectors;
                skinned.localBounds = new Bounds { center = new Vector3(1, 2, 3), extents = new Vector3(4, 5, 6) };
                text += " " + F(skinned.localBounds.center.y) + "," + F(skinned.localBounds.extents.z);
                text += " " + F(skinned.GetBlendShapeWeight(1)) + " " + F(skinned.GetBlendShapeWeight(-1));
                skinned.SetBlendShapeWeight(1, 40);
                skinned.SetBlendShapeWeight(2, 50);
                text += " " + F(skinned.GetBlendShapeWeight(1)) + " " + F(skinned.GetBlendShapeWeight(2));
                try
                {
                    skinned.BakeMesh(null);
                }
                catch (NullReferenceException)
                {
                    text += " bake-null";
                }
                return text;
            });
        }

        public static string CombineInstanceMesh(Mesh mesh, int otherID)
        {
            return Outcome.Of(() => {
                CombineInstance none = new CombineInstance();
                CombineInstance some = new CombineInstance { mesh = mesh };
                FieldInfo id = typeof(CombineInstance).GetField("m_MeshInstanceID", BindingFlags.NonPublic | BindingFlags.Instance);
                object other = new CombineInstance();
                id.SetValue(other, otherID);
                return (none.mesh == null) + " " + (some.mesh == mesh) + " " + (((CombineInstance)other).mesh == null);
            });
        }

        // The public combine: the meshes below the root batched in its space,
        // then one game object (named twice, and beside a null) in the world's.
        public static string StaticBatch(GameObject root, MeshFilter a, MeshFilter b, GameObject loose)
        {
            return Outcome.Of(() => {
                Mesh source = a.sharedMesh;
                // Where the renderers are drawn must not change with the batching.
                Vector3 aBefore = a.GetComponent<Renderer>().bounds.center, looseBefore = loose.GetComponent<Renderer>().bounds.center;
                StaticBatchingUtility.Combine(root);
                Mesh combined = a.sharedMesh;
                Vector3 aAfter = a.GetComponent<Renderer>().bounds.center;
                string text = (combined != source) + " " + (b.sharedMesh == combined) + " " + combined.vertexCount + " " + combined.subMeshCount + " "
                    + F(aAfter.x - aBefore.x) + "," + F(aAfter.y - aBefore.y) + "," + F(aAfter.z - aBefore.z) + " " + F(aAfter.x) + " " + combined.name;
                StaticBatchingUtility.Combine(new GameObject[] { loose, null, loose }, null);
                Mesh alone = loose.GetComponent<MeshFilter>().sharedMesh;
                Vector3 looseAfter = loose.GetComponent<Renderer>().bounds.center;
                text += " " + (alone != source) + " " + alone.vertexCount + " " + F(looseAfter.x - looseBefore.x) + " " + F(looseAfter.x);
                try
                {
                    StaticBatchingUtility.Combine(null);
                }
                catch (ArgumentNullException e)
                {
                    text += " " + e.ParamName;
                }
                return text;
            });
        }

        // Two meshes' vertices batched into a new mesh, then their triangles into it.
        public static string Batch(Mesh a, Mesh b, bool nullTarget)
        {
            return Outcome.Of(() => {
                Type records = typeof(Mesh).Assembly.GetType("KorviEngine.MeshInstance");
                Type subRecords = typeof(Mesh).Assembly.GetType("KorviEngine.SubMeshInstance");
                Array meshes = Array.CreateInstance(records, 2), subMeshes = Array.CreateInstance(subRecords, 2);
                Matrix4x4 identity = new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 };
                Mesh[] sources = { a, b };
                int offset = 0;
                for (int i = 0; i < 2; i++)
                {
                    object record = Activator.CreateInstance(records);
                    records.GetField("meshInstanceID").SetValue(record, sources[i].GetInstanceID());
                    records.GetField("transform").SetValue(record, identity);
                    records.GetField("lightmapScaleOffset").SetValue(record, new Vector4 { x = 1, y = 1 });
                    records.GetField("realtimeLightmapScaleOffset").SetValue(record, new Vector4 { x = 1, y = 1 });
                    meshes.SetValue(record, i);
                    object sub = Activator.CreateInstance(subRecords);
                    subRecords.GetField("meshInstanceID").SetValue(sub, sources[i].GetInstanceID());
                    subRecords.GetField("vertexOffset").SetValue(sub, offset);
                    subRecords.GetField("transform").SetValue(sub, identity);
                    subMeshes.SetValue(sub, i);
                    offset += sources[i].vertexCount;
                }
                const BindingFlags internalStatic = BindingFlags.NonPublic | BindingFlags.Static;
                Mesh combined = (Mesh)typeof(StaticBatchingUtility).GetMethod("InternalCombineVertices", internalStatic).Invoke(null, new object[] { meshes, "Batch" });
                string text = combined.vertexCount + " " + combined.name + " " + combined.isReadable;
                try
                {
                    typeof(StaticBatchingUtility).GetMethod("InternalCombineIndices", internalStatic).Invoke(null, new object[] { subMeshes, nullTarget ? null : combined });
                }
                catch (TargetInvocationException e)
                {
                    return text + " " + e.InnerException.GetType().Name;
                }
                return text + " " + combined.subMeshCount + " " + combined.isReadable;
            });
        }
    }
}
