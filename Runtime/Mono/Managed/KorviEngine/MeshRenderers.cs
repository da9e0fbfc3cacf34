// The components that show meshes, and the records static batching hands
// its native steps.
using System;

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

    public sealed partial class StaticBatchingUtility
    {
        StaticBatchingUtility() {}
    }
}
