// Game code as scripts write it against the engine assembly: every public
// member that reaches a native call without a public form of its own (the
// instantiation forms, the rotations, adding a component by name, the
// axis-angle rotation, static batching) and the constructors, operators and common members of
// the value types. The build's test compiles this file against the built
// KorviEngine.dll (warnings as errors); it is never run.
using KorviEngine;

public class ConventionalMembers : DozuZerorarod
{
    public GameObject prefab;

    void Instantiation(Transform parent)
    {
        Object copy = Instantiate(prefab);
        Object placed = Instantiate(prefab, new Vector3(1, 2, 3), Quaternion.identity);
        Object parented = Instantiate(prefab, Vector3.zero, Quaternion.Euler(0, 90, 0), parent);
        Object underParent = Instantiate(prefab, parent);
        Object underParentInWorld = Instantiate(prefab, parent, true);
        GameObject typed = Instantiate<GameObject>(prefab);
        Debug.Log(copy.name + placed.name + parented.name + underParent.name + underParentInWorld.name + typed.name);
    }

    void Rotations(Transform t)
    {
        t.Rotate(new Vector3(10, 20, 30));
        t.Rotate(new Vector3(10, 20, 30), Space.World);
        t.Rotate(10, 20, 30);
        t.Rotate(10, 20, 30, Space.Self);
        t.Rotate(Vector3.up, 45);
        t.Rotate(Vector3.up, 45, Space.World);
        t.RotateAround(Vector3.zero, Vector3.up, 90);
        t.Translate(1, 0, 0);
        t.Translate(Vector3.forward, Space.World);
        t.eulerAngles = t.eulerAngles + new Vector3(0, 1, 0);
        Quaternion q = Quaternion.AxisAngle(Vector3.up, Mathf.PI) * Quaternion.AngleAxis(90, Vector3.right);
        bool same = q == Quaternion.identity || q != t.rotation;
        Debug.Log(same + " " + Quaternion.Dot(q, t.rotation) + " " + Quaternion.Angle(q, t.rotation));
    }

    void Targets(RenderTexture target)
    {
        Graphics.SetRenderTarget(target);
        Graphics.SetRenderTarget(target, 1, CubemapFace.PositiveX, 0);
        Graphics.SetRenderTarget((RenderTexture)null);
    }

    void Batching(GameObject root, GameObject[] parts)
    {
        StaticBatchingUtility.Combine(root);
        StaticBatchingUtility.Combine(parts, root);
        StaticBatchingUtility.Combine(parts, null);
        Matrix4x4 m = Matrix4x4.identity * transform.localToWorldMatrix * Matrix4x4.TRS(Vector3.one, Quaternion.identity, Vector3.one);
        Debug.Log(m.determinant);
    }

    void Physics(Rigidbody body, Mesh mesh)
    {
        body.AddForce(Vector3.up);
        body.AddForce(Vector3.up * 2, ForceMode.Impulse);
        body.AddForce(0, 9.81f, 0);
        body.AddForce(0, 1, 0, ForceMode.VelocityChange);
        Debug.Log(mesh.GetTriangles(0).Length + mesh.GetIndices(0).Length);
    }

    void Components()
    {
        Component byName = gameObject.AddComponent("ConventionalMembers");
        Component byType = gameObject.AddComponent(typeof(ConventionalMembers));
        ConventionalMembers generic = gameObject.AddComponent<ConventionalMembers>();
        Debug.Log(byName.name + byType.name + generic.name);
    }

    void Values()
    {
        Vector2 a2 = new Vector2(1, 2), b2 = Vector2.one;
        Vector2 v2 = (a2 + b2 - -a2) * 2 / 3 * 1.5f;
        bool e2 = v2 == Vector2.zero || v2 != Vector2.up;
        Vector3 fromTwo = v2;
        Vector2 fromThree = Vector3.right;

        Vector3 a3 = new Vector3(1, 2, 3);
        Vector3 v3 = Vector3.Cross(a3, Vector3.up) + Vector3.Scale(a3, Vector3.one) * Vector3.Dot(a3, Vector3.forward);
        bool e3 = v3 == Vector3.zero || v3 != Vector3.back + Vector3.left + Vector3.down;
        v3.Normalize();
        Vector3 moved = Vector3.MoveTowards(v3, a3.normalized, 0.5f) + Vector3.Lerp(v3, a3, 0.5f);

        Vector4 a4 = new Vector4(1, 2, 3, 4), b4 = new Vector4(1, 2, 3);
        Vector4 v4 = (a4 + b4 - -a4) * 2 / 3 * 1.5f + Vector4.one - Vector4.zero;
        bool e4 = v4 == a4 || v4 != b4;
        Vector4 fromVector3 = a3;
        Vector3 fromVector4 = a4;

        Color c = new Color(1, 0.5f, 0.25f, 1) + new Color(0.1f, 0.2f, 0.3f);
        c = (c - Color.black) * Color.white * 0.5f / 2 * 1.0f;
        c = Color.Lerp(c, Color.red, 0.5f) + Color.green + Color.blue + Color.yellow + Color.cyan + Color.magenta + Color.gray +
            Color.grey + Color.clear;
        bool ec = c == Color.white || c != Color.black;
        Vector4 fromColor = c;
        Color fromVector = fromColor;
        Color32 c32 = new Color32(255, 128, 64, 255);
        Color32 fromColor32 = c;
        Color back = Color32.Lerp(c32, fromColor32, 0.5f);

        Rect r = new Rect(0, 0, 10, 20);
        Rect r2 = new Rect(new Vector2(1, 1), new Vector2(2, 2));
        bool er = r == r2 || r != Rect.MinMaxRect(0, 0, 1, 1) || r.Contains(new Vector2(1, 1)) || r.Overlaps(r2) ||
                  r.Contains(new Vector3(1, 1, 0));
        float edges = r.xMin + r.yMin + r.xMax + r.yMax + r.center.x + r.position.y + r.size.x;

        Bounds bounds = new Bounds(Vector3.zero, Vector3.one);
        bounds.Encapsulate(new Vector3(2, 2, 2));
        bounds.Expand(0.5f);
        bool eb = bounds == new Bounds(a3, a3) || bounds != new Bounds() || bounds.Intersects(new Bounds(a3, Vector3.one));
        Vector3 extent = bounds.size + bounds.min + bounds.max;

        float m = Mathf.Clamp01(1.5f) + Mathf.Clamp(3, 0, 2) + Mathf.Lerp(0, 1, 0.5f) + Mathf.Min(1, 2) + Mathf.Max(1f, 2f) +
                  Mathf.Abs(-1f) + Mathf.Sqrt(4) + Mathf.Sin(0) + Mathf.Cos(0);
        Debug.Log(e2 + " " + e3 + " " + e4 + " " + ec + " " + er + " " + eb + " " + fromTwo + fromThree + moved + fromVector3 + fromVector4 +
                  fromVector + back + edges + extent + m + Mathf.Approximately(m, 1));
    }
}
