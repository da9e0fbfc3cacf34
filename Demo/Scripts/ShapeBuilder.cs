// The ground's script: at start it paints a 64 x 64 checker texture pixel
// by pixel, gives it to the ground's material and lays it over the ground
// through texture coordinates taken from the ground mesh's own vertices;
// then it builds a small pyramid mesh (five vertices, a colour each) on a
// new game object standing on the ground, which an animation curve bobs up
// and down for as long as the demo runs.
using KorviEngine;

namespace KorviDemo
{
    public class ShapeBuilder : DozuZerorarod
    {
        const int kCheckerSize = 64;
        const int kCheckerSquare = 8;
        // Where the pyramid stands: left of the demo cube, in front of it.
        const float kPyramidX = -1.4f;
        const float kPyramidZ = 4.0f;

        GameObject m_Pyramid;
        AnimationCurve m_Bob;
        float m_GroundY;

        void Start()
        {
            m_GroundY = transform.position.y;
            PaintGround();
            m_Pyramid = BuildPyramid();
            // Up half a unit in the first second, down again in the next, over and over.
            m_Bob = new AnimationCurve(new Keyframe(0, 0), new Keyframe(1, 0.5f), new Keyframe(2, 0));
            m_Bob.postWrapMode = WrapMode.Loop;
            Debug.Log("ShapeBuilder: closest power of two to 100 is " + Mathf.ClosestPowerOfTwo(100) + ", bob at 0.5 s is " +
                      m_Bob.Evaluate(0.5f).ToString("F3") + ", pyramid of " + m_Pyramid.GetComponent<MeshFilter>().sharedMesh.vertexCount + " vertices");
            Bob();
        }

        void Update()
        {
            Bob();
        }

        void Bob()
        {
            m_Pyramid.transform.position = new Vector3(kPyramidX, m_GroundY + m_Bob.Evaluate(Time.time), kPyramidZ);
        }

        void PaintGround()
        {
            Color32 light = Opaque(230, 230, 210);
            Color32 dark = Opaque(40, 110, 60);
            Color32[] pixels = new Color32[kCheckerSize * kCheckerSize];
            for (int y = 0; y < kCheckerSize; y++)
                for (int x = 0; x < kCheckerSize; x++)
                    pixels[y * kCheckerSize + x] = ((x / kCheckerSquare + y / kCheckerSquare) & 1) == 0 ? light : dark;
            Texture2D checker = new Texture2D(kCheckerSize, kCheckerSize, TextureFormat.RGBA32, false);
            checker.filterMode = FilterMode.Point;
            checker.SetPixels32(pixels);
            checker.Apply();
            GetComponent<Renderer>().material.mainTexture = checker;

            // The built-in plane has positions only: one copy of the checker
            // across it, from the mesh's own extent.
            Mesh mesh = GetComponent<MeshFilter>().mesh;
            Vector3[] vertices = mesh.vertices;
            Bounds bounds = mesh.bounds;
            Vector3 c = bounds.center, e = bounds.extents;
            Vector2[] uv = new Vector2[vertices.Length];
            for (int i = 0; i < vertices.Length; i++)
                uv[i] = new Vector2((vertices[i].x - c.x + e.x) / (2 * e.x), (vertices[i].z - c.z + e.z) / (2 * e.z));
            mesh.uv = uv;
        }

        static Color32 Opaque(byte r, byte g, byte b)
        {
            return new Color32 { r = r, g = g, b = b, a = 255 };
        }

        static GameObject BuildPyramid()
        {
            Mesh mesh = new Mesh();
            mesh.name = "Pyramid";
            mesh.vertices = new Vector3[] {
                new Vector3(-0.5f, 0, -0.5f), new Vector3(0.5f, 0, -0.5f), new Vector3(0.5f, 0, 0.5f), new Vector3(-0.5f, 0, 0.5f),
                new Vector3(0, 1, 0) };
            mesh.colors32 = new Color32[] { Opaque(255, 60, 40), Opaque(250, 200, 30), Opaque(60, 200, 80), Opaque(50, 90, 240), Opaque(255, 255, 255) };
            // The four sides, then the base, each wound clockwise seen from outside.
            mesh.triangles = new int[] { 0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0, 0, 1, 2, 0, 2, 3 };
            mesh.RecalculateNormals();
            mesh.RecalculateBounds();

            GameObject pyramid = new GameObject("Pyramid");
            pyramid.AddComponent<MeshFilter>().sharedMesh = mesh;
            MeshRenderer renderer = pyramid.AddComponent<MeshRenderer>();
            Shader colored = Shader.Find("Hidden/Internal-Colored");
            if (colored != null)
                renderer.sharedMaterial = new Material(colored);
            return pyramid;
        }
    }
}
