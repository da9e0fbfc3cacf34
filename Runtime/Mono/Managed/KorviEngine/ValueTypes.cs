// Engine value types whose field layout matches the native values the
// serializers copy them into.
namespace KorviEngine
{
    public partial struct Vector2
    {
        public float x, y;
    }

    public partial struct Vector3
    {
        public float x, y, z;
    }

    public partial struct Vector4
    {
        public float x, y, z, w;
    }

    public partial struct Quaternion
    {
        public float x, y, z, w;
    }

    public partial struct Rect
    {
        float m_XMin, m_YMin, m_Width, m_Height;
        public float x { get { return m_XMin; } set { m_XMin = value; } }
        public float y { get { return m_YMin; } set { m_YMin = value; } }
        public float width { get { return m_Width; } set { m_Width = value; } }
        public float height { get { return m_Height; } set { m_Height = value; } }
    }

    // Column-major, as the native matrix.
    public partial struct Matrix4x4
    {
        public float m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33;
    }

    public partial struct Bounds
    {
        Vector3 m_Center, m_Extents;
        public Vector3 center { get { return m_Center; } set { m_Center = value; } }
        public Vector3 extents { get { return m_Extents; } set { m_Extents = value; } }
    }

    public partial struct Color
    {
        public float r, g, b, a;
    }

    public partial struct Color32
    {
        public byte r, g, b, a;
    }

    public partial struct LayerMask
    {
        int m_Mask;
        public int value { get { return m_Mask; } set { m_Mask = value; } }

        public static implicit operator int(LayerMask mask) { return mask.m_Mask; }
        public static implicit operator LayerMask(int intVal) { LayerMask mask; mask.m_Mask = intVal; return mask; }
    }

    // A 128-bit hash as four 32-bit words, as the engine stores it.
    public partial struct Hash128
    {
        // Written and read by the engine only.
#pragma warning disable 169
        uint m_u32_0, m_u32_1, m_u32_2, m_u32_3;
#pragma warning restore 169
    }

    // A colour or depth buffer of a render target: the render texture's
    // instance ID, then the engine's surface handle (pointer-sized).
    [System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]
    public partial struct RenderBuffer
    {
        internal int m_RenderTextureInstanceID;
        internal System.IntPtr m_BufferPtr;
    }

    // A ray as the engine keeps it: origin, then direction (not normalised here).
    public struct Ray
    {
        Vector3 m_Origin, m_Direction;
        public Ray(Vector3 origin, Vector3 direction) { m_Origin = origin; m_Direction = direction; }
        public Vector3 origin { get { return m_Origin; } set { m_Origin = value; } }
        public Vector3 direction { get { return m_Direction; } set { m_Direction = value; } }
    }
}
