// The components that show meshes, and the records static batching hands
// its native steps.
using System;
using System.Collections.Generic;

namespace KorviEngine
{
    public enum SkinQuality
    {
        Auto = 0,
        Bone1 = 1,
        Bones2 = 2,
        Bones4 = 4
    }

    public sealed partial class MeshFilter : Component {}
    public partial class MeshRenderer : Renderer {}
    public partial class SkinnedMeshRenderer : Renderer {}

    // One batched mesh: no references, only instance IDs.
    internal struct MeshInstance
    {
        public int meshInstanceID;
        public int rendererInstanceID;
        public int additionalVertexStreamsMeshInstanceID;
        public Matrix4x4 transform;
        public Vector4 lightmapScaleOffset;
        public Vector4 realtimeLightmapScaleOffset;
    }

    // One batched sub-mesh.
    internal struct SubMeshInstance
    {
        public int meshInstanceID;
        public int vertexOffset;
        public int gameObjectInstanceID;
        public int subMeshIndex;
        public Matrix4x4 transform;
    }

    // Merges the meshes of static objects so that each group draws as one:
    // every renderer keeps its own materials and draws its part of the
    // merged mesh (its sub-mesh range), whose vertices are already placed in
    // the space of the batch root (or the world without one).
    public sealed partial class StaticBatchingUtility
    {
        StaticBatchingUtility() {}

        // The vertices one merged mesh holds at most, so that its indices stay 16-bit.
        const int kMaxBatchVertices = 64000;

        sealed class Part
        {
            public MeshFilter filter;
            public MeshRenderer renderer;
            public Mesh mesh;
            public int materialCount;
            public int lightmapIndex;
            public int firstMaterialID;
            public int order;
        }

        // Every mesh below the root (the root's own included), batched in the root's space.
        public static void Combine(GameObject staticBatchRoot)
        {
            if (staticBatchRoot == null)
                throw new ArgumentNullException("staticBatchRoot");
            MeshFilter[] filters = staticBatchRoot.GetComponentsInChildren<MeshFilter>();
            GameObject[] gos = new GameObject[filters.Length];
            for (int i = 0; i < filters.Length; i++)
                gos[i] = filters[i].gameObject;
            Combine(gos, staticBatchRoot);
        }

        // The given game objects' meshes; in the root's space, or in the world's
        // when the root is null. Game objects without a mesh filter and a mesh
        // renderer that shows something, and renderers batched already, are left as they are.
        public static void Combine(GameObject[] gos, GameObject staticBatchRoot)
        {
            if (gos == null)
                throw new ArgumentNullException("gos");
            Transform rootTransform = staticBatchRoot != null ? staticBatchRoot.transform : null;
            Matrix4x4 toBatchSpace = rootTransform != null ? rootTransform.worldToLocalMatrix : Matrix4x4.identity;
            List<Part> parts = new List<Part>();
            HashSet<int> seen = new HashSet<int>();
            foreach (GameObject go in gos)
            {
                if (go == null || !seen.Add(go.GetInstanceID()))
                    continue;
                MeshFilter filter = go.GetComponent<MeshFilter>();
                MeshRenderer renderer = go.GetComponent<MeshRenderer>();
                if (filter == null || renderer == null || !renderer.enabled || renderer.isPartOfStaticBatch)
                    continue;
                Mesh mesh = filter.sharedMesh;
                if (mesh == null || mesh.vertexCount == 0 || mesh.vertexCount > kMaxBatchVertices || mesh.subMeshCount == 0)
                    continue;
                Material[] materials = renderer.sharedMaterials;
                if (materials.Length == 0)
                    continue;
                parts.Add(new Part {
                    filter = filter, renderer = renderer, mesh = mesh, materialCount = materials.Length, lightmapIndex = renderer.lightmapIndex,
                    firstMaterialID = materials[0] != null ? materials[0].GetInstanceID() : 0, order = parts.Count
                });
            }
            // Neighbours in a batch share lightmaps and materials where they
            // can; otherwise the order given stays.
            parts.Sort((a, b) => a.lightmapIndex != b.lightmapIndex     ? a.lightmapIndex.CompareTo(b.lightmapIndex)
                                 : a.firstMaterialID != b.firstMaterialID ? a.firstMaterialID.CompareTo(b.firstMaterialID)
                                                                          : a.order.CompareTo(b.order));

            string meshName = "Combined Mesh (root: " + (staticBatchRoot != null ? staticBatchRoot.name : "scene") + ")";
            int first = 0;
            while (first < parts.Count)
            {
                int end = first, vertices = 0;
                while (end < parts.Count && vertices + parts[end].mesh.vertexCount <= kMaxBatchVertices)
                    vertices += parts[end++].mesh.vertexCount;
                MakeBatch(parts, first, end, toBatchSpace, rootTransform, meshName);
                first = end;
            }
        }

        static void MakeBatch(List<Part> parts, int first, int end, Matrix4x4 toBatchSpace, Transform rootTransform, string meshName)
        {
            MeshInstance[] meshes = new MeshInstance[end - first];
            List<SubMeshInstance> subMeshes = new List<SubMeshInstance>();
            int vertexOffset = 0;
            for (int i = first; i < end; i++)
            {
                Part part = parts[i];
                Matrix4x4 transform = toBatchSpace * part.renderer.transform.localToWorldMatrix;
                Mesh additional = part.renderer.additionalVertexStreams;
                meshes[i - first] = new MeshInstance {
                    meshInstanceID = part.mesh.GetInstanceID(), rendererInstanceID = part.renderer.GetInstanceID(),
                    additionalVertexStreamsMeshInstanceID = additional != null ? additional.GetInstanceID() : 0, transform = transform,
                    lightmapScaleOffset = part.renderer.lightmapScaleOffset, realtimeLightmapScaleOffset = part.renderer.realtimeLightmapScaleOffset
                };
                for (int s = 0; s < part.mesh.subMeshCount; s++)
                    subMeshes.Add(new SubMeshInstance {
                        meshInstanceID = part.mesh.GetInstanceID(), vertexOffset = vertexOffset, gameObjectInstanceID = part.renderer.gameObject.GetInstanceID(),
                        subMeshIndex = s, transform = transform
                    });
                vertexOffset += part.mesh.vertexCount;
            }
            Mesh combined = InternalCombineVertices(meshes, meshName);
            InternalCombineIndices(subMeshes.ToArray(), combined);

            int firstSubMesh = 0;
            for (int i = first; i < end; i++)
            {
                Part part = parts[i];
                int subMeshCount = part.mesh.subMeshCount;
                // The mesh first: a new mesh clears the renderer's sub-mesh mapping.
                part.filter.sharedMesh = combined;
                // Its streams are merged into the batch.
                part.renderer.additionalVertexStreams = null;
                // A material slot past the mesh's sub-meshes draws the last one, as unbatched.
                for (int m = 0; m < part.materialCount; m++)
                    part.renderer.SetSubsetIndex(m, firstSubMesh + Math.Min(m, subMeshCount - 1));
                part.renderer.staticBatchRootTransform = rootTransform;
                firstSubMesh += subMeshCount;
            }
        }
    }
}
