// Scripts that build, read and combine meshes the way game code does; each
// returns what it read back (or the exception it met) as text.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class MeshScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }
        static string V(Vector3 v) { return F(v.x) + "," + F(v.y) + "," + F(v.z); }
        static Vector3 P(float x, float y, float z) { return new Vector3 { x = x, y = y, z = z }; }

        // A four-sided pyramid on the ground, 1 wide and 1 high, with one colour per corner.
        public static Mesh Pyramid()
        {
            Mesh mesh = new Mesh();
            mesh.vertices = new Vector3[] { P(-0.5f, 0, -0.5f), P(0.5f, 0, -0.5f), P(0.5f, 0, 0.5f), P(-0.5f, 0, 0.5f), P(0, 1, 0) };
            mesh.triangles = new int[] { 0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0, 0, 1, 2, 0, 2, 3 };
            mesh.colors32 = new Color32[] {
                new Color32 { r = 255, a = 255 }, new Color32 { g = 255, a = 255 }, new Color32 { b = 255, a = 255 },
                new Color32 { r = 255, g = 255, a = 255 }, new Color32 { r = 255, g = 255, b = 255, a = 255 } };
            mesh.RecalculateNormals();
            return mesh;
        }

        public static string Describe(Mesh mesh)
        {
            return Outcome.Of(() => {
                Bounds b = mesh.bounds;
                return mesh.vertexCount + " " + mesh.triangles.Length + " " + mesh.normals.Length + " " + mesh.colors32.Length + " "
                    + (int)mesh.GetTopology(0) + " " + V(b.center) + " " + V(b.extents) + " " + F(mesh.normals[4].y);
            });
        }

        // One call on the mesh as it is handed in.
        public static string Call(Mesh mesh, string call)
        {
            return Outcome.Of(() => {
                switch (call)
                {
                case "vertices": return mesh.vertices.Length.ToString();
                case "triangles": return mesh.triangles.Length.ToString();
                case "readable": return mesh.isReadable.ToString();
                case "RecalculateBounds": mesh.RecalculateBounds(); return "ok";
                case "RecalculateNormals": mesh.RecalculateNormals(); return "ok";
                case "Upload": mesh.UploadMeshData(true); return mesh.isReadable.ToString();
                case "TopologyMinusOne": return ((int)mesh.GetTopology(-1)).ToString();
                case "TopologyPast": return ((int)mesh.GetTopology(mesh.subMeshCount)).ToString();
                case "TrianglesPast": return mesh.GetTriangles(mesh.subMeshCount).Length.ToString();
                case "IndicesMinusOne": return mesh.GetIndices(-1).Length.ToString();
                case "SubMeshCountMinusOne": mesh.subMeshCount = -1; return mesh.subMeshCount.ToString();
                case "SubMeshCountTwo": mesh.subMeshCount = 2; return mesh.subMeshCount.ToString();
                case "BoneWeights": return mesh.boneWeights.Length.ToString();
                case "SetBoneWeights":
                    BoneWeight[] weights = new BoneWeight[mesh.vertexCount];
                    for (int i = 0; i < weights.Length; i++) { weights[i].weight0 = 1; weights[i].boneIndex0 = i % 2; }
                    mesh.boneWeights = weights;
                    BoneWeight[] back = mesh.boneWeights;
                    return back.Length + " " + F(back[0].weight0) + " " + back[1].boneIndex0;
                case "Bindposes":
                    Matrix4x4 pose = new Matrix4x4();
                    pose.m00 = 2; pose.m11 = 1; pose.m22 = 1; pose.m33 = 1;
                    mesh.bindposes = new Matrix4x4[] { pose, pose };
                    return mesh.bindposes.Length + " " + F(mesh.bindposes[1].m00);
                case "Lists":
                    Mesh fresh = new Mesh();
                    List<Vector3> input = new List<Vector3>(16) { P(1, 2, 3), P(4, 5, 6), P(7, 8, 9) };
                    fresh.SetVertices(input);
                    List<Vector3> output = new List<Vector3>();
                    fresh.GetVertices(output);
                    return output.Count + " " + V(output[2]) + " " + fresh.vertexCount;
                case "BlendShapes":
                    Vector3[] deltas = new Vector3[mesh.vertexCount];
                    deltas[4] = P(0, 1, 0);
                    mesh.AddBlendShapeFrame("Stretch", 100, deltas, null, null);
                    Vector3[] read = new Vector3[mesh.vertexCount];
                    mesh.GetBlendShapeFrameVertices(0, 0, read, null, null);
                    return mesh.blendShapeCount + " " + mesh.GetBlendShapeName(0) + " " + mesh.GetBlendShapeIndex("Stretch") + " "
                        + mesh.GetBlendShapeIndex("None") + " " + F(mesh.GetBlendShapeFrameWeight(0, 0)) + " " + V(read[4]);
                case "BlendShapeOutOfRange": return mesh.GetBlendShapeName(3);
                case "Optimize": mesh.Optimize(); return "ok";
                }
                return "unknown call " + call;
            });
        }

        // A list whose count would pass its array refuses.
        public static string ResizePastCapacity()
        {
            return Outcome.Of(() => {
                MethodInfo resize = typeof(Mesh).GetMethod("ResizeList", BindingFlags.NonPublic | BindingFlags.Static);
                MethodInfo extract = typeof(Mesh).GetMethod("ExtractArrayFromList", BindingFlags.NonPublic | BindingFlags.Static);
                List<int> list = new List<int>(4);
                resize.Invoke(null, new object[] { list, 3 });
                string text = list.Count + " " + (extract.Invoke(null, new object[] { null }) == null);
                try
                {
                    resize.Invoke(null, new object[] { list, 5 });
                }
                catch (TargetInvocationException e)
                {
                    return text + " " + Outcome.Describe(e.InnerException) + " " + list.Count;
                }
                return text + " no exception";
            });
        }

        // Two pyramids combined with the instance IDs given (0: none; any
        // other object: not a mesh); the combined vertex count.
        public static string Combine(Mesh a, int otherInstanceID)
        {
            return Outcome.Of(() => {
                FieldInfo id = typeof(CombineInstance).GetField("m_MeshInstanceID", BindingFlags.NonPublic | BindingFlags.Instance);
                Matrix4x4 identity = new Matrix4x4();
                identity.m00 = 1; identity.m11 = 1; identity.m22 = 1; identity.m33 = 1;
                CombineInstance first = new CombineInstance { mesh = a, transform = identity };
                object second = new CombineInstance { transform = identity };
                id.SetValue(second, otherInstanceID);
                Mesh target = new Mesh();
                target.CombineMeshes(new CombineInstance[] { first, (CombineInstance)second }, true, true);
                return target.vertexCount + " " + target.triangles.Length;
            });
        }
    }
}
