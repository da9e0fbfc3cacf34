// Engine value types whose field layout matches the native values the
// serializers copy them into.
namespace KorviEngine
{
    public struct Vector3
    {
        public float x, y, z;
    }

    public struct Color32
    {
        public byte r, g, b, a;
    }

    public struct LayerMask
    {
        int m_Mask;
        public int value { get { return m_Mask; } set { m_Mask = value; } }
    }
}
