// Meshes as scripts build and read them: every vertex channel through one
// pair of native calls (the channel, its element type and dimension), the
// lists through their own arrays, and the records meshes are combined and
// skinned with.
using System;
using System.Collections.Generic;

namespace KorviEngine
{
    internal enum InternalShaderChannel
    {
        Vertex = 0,
        Normal = 1,
        Color = 2,
        TexCoord0 = 3,
        TexCoord1 = 4,
        TexCoord2 = 5,
        TexCoord3 = 6,
        Tangent = 7
    }

    internal enum InternalVertexChannelType
    {
        Float = 0,
        Color = 2
    }

    public struct BoneWeight
    {
        float m_Weight0, m_Weight1, m_Weight2, m_Weight3;
        int m_BoneIndex0, m_BoneIndex1, m_BoneIndex2, m_BoneIndex3;

        public float weight0 { get { return m_Weight0; } set { m_Weight0 = value; } }
        public float weight1 { get { return m_Weight1; } set { m_Weight1 = value; } }
        public float weight2 { get { return m_Weight2; } set { m_Weight2 = value; } }
        public float weight3 { get { return m_Weight3; } set { m_Weight3 = value; } }
        public int boneIndex0 { get { return m_BoneIndex0; } set { m_BoneIndex0 = value; } }
        public int boneIndex1 { get { return m_BoneIndex1; } set { m_BoneIndex1 = value; } }
        public int boneIndex2 { get { return m_BoneIndex2; } set { m_BoneIndex2 = value; } }
        public int boneIndex3 { get { return m_BoneIndex3; } set { m_BoneIndex3 = value; } }
    }

    public partial struct CombineInstance
    {
        int m_MeshInstanceID;
        int m_SubMeshIndex;
        Matrix4x4 m_Transform;

        // Only the mesh's instance ID is kept, so a record holds no reference.
        public Mesh mesh { get { return InternalGetMesh(m_MeshInstanceID); } set { m_MeshInstanceID = value != null ? value.GetInstanceID() : 0; } }
        internal int meshInstanceID { get { return m_MeshInstanceID; } set { m_MeshInstanceID = value; } }
        public int subMeshIndex { get { return m_SubMeshIndex; } set { m_SubMeshIndex = value; } }
        public Matrix4x4 transform { get { return m_Transform; } set { m_Transform = value; } }
    }

    public sealed partial class Mesh
    {
        public Mesh() { Internal_Create(this); }

        public void Clear() { Clear(true); }

        T[] GetAllocArrayFromChannel<T>(InternalShaderChannel channel, InternalVertexChannelType format, int dim)
        {
            if (canAccess)
            {
                if (HasChannel(channel))
                    return (T[])GetAllocArrayFromChannelImpl(channel, format, dim);
            }
            else
                PrintErrorCantAccessMesh(channel);
            return new T[0];
        }
        T[] GetAllocArrayFromChannel<T>(InternalShaderChannel channel) { return GetAllocArrayFromChannel<T>(channel, InternalVertexChannelType.Float, DefaultDimensionForChannel(channel)); }

        static int DefaultDimensionForChannel(InternalShaderChannel channel)
        {
            if (channel == InternalShaderChannel.Vertex || channel == InternalShaderChannel.Normal)
                return 3;
            if (channel >= InternalShaderChannel.TexCoord0 && channel <= InternalShaderChannel.TexCoord3)
                return 2;
            return 4;
        }

        void SetSizedArrayForChannel(InternalShaderChannel channel, InternalVertexChannelType format, int dim, Array values, int valuesCount)
        {
            if (canAccess)
                SetArrayForChannelImpl(channel, format, dim, values, valuesCount);
            else
                PrintErrorCantAccessMesh(channel);
        }
        void SetArrayForChannel<T>(InternalShaderChannel channel, T[] values)
        {
            SetSizedArrayForChannel(channel, InternalVertexChannelType.Float, DefaultDimensionForChannel(channel), values, values != null ? values.Length : 0);
        }
        void SetListForChannel<T>(InternalShaderChannel channel, InternalVertexChannelType format, int dim, List<T> values)
        {
            SetSizedArrayForChannel(channel, format, dim, ExtractArrayFromList(values), values != null ? values.Count : 0);
        }
        void GetListForChannel<T>(List<T> buffer, int capacity, InternalShaderChannel channel, int dim, InternalVertexChannelType format)
        {
            if (buffer == null)
                throw new ArgumentNullException("The result buffer must not be null.");
            buffer.Clear();
            if (!canAccess)
            {
                PrintErrorCantAccessMesh(channel);
                return;
            }
            if (!HasChannel(channel))
                return;
            if (buffer.Capacity < capacity)
                buffer.Capacity = capacity;
            ResizeList(buffer, capacity);
            GetArrayFromChannelImpl(channel, format, dim, ExtractArrayFromList(buffer));
        }

        public Vector3[] vertices { get { return GetAllocArrayFromChannel<Vector3>(InternalShaderChannel.Vertex); } set { SetArrayForChannel(InternalShaderChannel.Vertex, value); } }
        public Vector3[] normals { get { return GetAllocArrayFromChannel<Vector3>(InternalShaderChannel.Normal); } set { SetArrayForChannel(InternalShaderChannel.Normal, value); } }
        public Vector4[] tangents { get { return GetAllocArrayFromChannel<Vector4>(InternalShaderChannel.Tangent); } set { SetArrayForChannel(InternalShaderChannel.Tangent, value); } }
        public Vector2[] uv { get { return GetAllocArrayFromChannel<Vector2>(InternalShaderChannel.TexCoord0); } set { SetArrayForChannel(InternalShaderChannel.TexCoord0, value); } }
        public Vector2[] uv2 { get { return GetAllocArrayFromChannel<Vector2>(InternalShaderChannel.TexCoord1); } set { SetArrayForChannel(InternalShaderChannel.TexCoord1, value); } }
        public Vector2[] uv3 { get { return GetAllocArrayFromChannel<Vector2>(InternalShaderChannel.TexCoord2); } set { SetArrayForChannel(InternalShaderChannel.TexCoord2, value); } }
        public Vector2[] uv4 { get { return GetAllocArrayFromChannel<Vector2>(InternalShaderChannel.TexCoord3); } set { SetArrayForChannel(InternalShaderChannel.TexCoord3, value); } }
        public Color[] colors { get { return GetAllocArrayFromChannel<Color>(InternalShaderChannel.Color); } set { SetArrayForChannel(InternalShaderChannel.Color, value); } }
        public Color32[] colors32
        {
            get { return GetAllocArrayFromChannel<Color32>(InternalShaderChannel.Color, InternalVertexChannelType.Color, 1); }
            set { SetSizedArrayForChannel(InternalShaderChannel.Color, InternalVertexChannelType.Color, 1, value, value != null ? value.Length : 0); }
        }

        public void SetVertices(List<Vector3> inVertices) { SetListForChannel(InternalShaderChannel.Vertex, InternalVertexChannelType.Float, 3, inVertices); }
        public void GetVertices(List<Vector3> vertices) { GetListForChannel(vertices, vertexCount, InternalShaderChannel.Vertex, 3, InternalVertexChannelType.Float); }
        public void SetNormals(List<Vector3> inNormals) { SetListForChannel(InternalShaderChannel.Normal, InternalVertexChannelType.Float, 3, inNormals); }
        public void GetNormals(List<Vector3> normals) { GetListForChannel(normals, vertexCount, InternalShaderChannel.Normal, 3, InternalVertexChannelType.Float); }
        public void SetColors(List<Color32> inColors) { SetListForChannel(InternalShaderChannel.Color, InternalVertexChannelType.Color, 1, inColors); }
        public void GetColors(List<Color32> colors) { GetListForChannel(colors, vertexCount, InternalShaderChannel.Color, 1, InternalVertexChannelType.Color); }
        public void SetUVs(int channel, List<Vector2> uvs) { SetListForChannel(InternalShaderChannel.TexCoord0 + channel, InternalVertexChannelType.Float, 2, uvs); }
        public void GetUVs(int channel, List<Vector2> uvs) { GetListForChannel(uvs, vertexCount, InternalShaderChannel.TexCoord0 + channel, 2, InternalVertexChannelType.Float); }

        public int[] triangles
        {
            get
            {
                if (canAccess)
                    return GetTrianglesImpl(-1);
                PrintErrorCantAccessMeshForIndices();
                return new int[0];
            }
            set
            {
                if (canAccess)
                    SetTrianglesImpl(-1, value, value != null ? value.Length : 0, true);
                else
                    PrintErrorCantAccessMeshForIndices();
            }
        }

        // A sub-mesh the mesh does not have is an error logged against the
        // mesh, and reads as no triangles (or indices).
        public int[] GetTriangles(int submesh)
        {
            if (submesh < 0 || submesh >= subMeshCount)
            {
                PrintErrorBadSubmeshIndexTriangles();
                return new int[0];
            }
            if (canAccess)
                return GetTrianglesImpl(submesh);
            PrintErrorCantAccessMeshForIndices();
            return new int[0];
        }
        public int[] GetIndices(int submesh)
        {
            if (submesh < 0 || submesh >= subMeshCount)
            {
                PrintErrorBadSubmeshIndexIndices();
                return new int[0];
            }
            if (canAccess)
                return GetIndicesImpl(submesh);
            PrintErrorCantAccessMeshForIndices();
            return new int[0];
        }
        public void SetTriangles(int[] triangles, int submesh) { SetTriangles(triangles, submesh, true); }
        public void SetTriangles(int[] triangles, int submesh, bool calculateBounds)
        {
            if (canAccess)
                SetTrianglesImpl(submesh, triangles, triangles != null ? triangles.Length : 0, calculateBounds);
            else
                PrintErrorCantAccessMeshForIndices();
        }
        public void SetTriangles(List<int> triangles, int submesh)
        {
            if (canAccess)
                SetTrianglesImpl(submesh, (int[])ExtractArrayFromList(triangles), triangles != null ? triangles.Count : 0, true);
            else
                PrintErrorCantAccessMeshForIndices();
        }
        public void SetIndices(int[] indices, MeshTopology topology, int submesh) { SetIndices(indices, topology, submesh, true); }
        public void SetIndices(int[] indices, MeshTopology topology, int submesh, bool calculateBounds)
        {
            if (canAccess)
                SetIndicesImpl(submesh, topology, indices, indices != null ? indices.Length : 0, calculateBounds);
            else
                PrintErrorCantAccessMeshForIndices();
        }

        public void CombineMeshes(CombineInstance[] combine) { CombineMeshes(combine, true, true); }
        public void CombineMeshes(CombineInstance[] combine, bool mergeSubMeshes) { CombineMeshes(combine, mergeSubMeshes, true); }
    }
}
