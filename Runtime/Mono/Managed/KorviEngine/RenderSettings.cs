// The scene's render and lightmap settings and its baked light probes as
// scripts see them: every property is a native call.
using KorviEngine.Rendering;

namespace KorviEngine
{
    public enum FogMode
    {
        Linear = 1,
        Exponential = 2,
        ExponentialSquared = 3
    }

    public sealed partial class RenderSettings : Object {}

    // The two lightmaps of one lightmap index; the engine reads and writes
    // the fields by name.
    public sealed class LightmapData
    {
        internal Texture2D m_Light;
        internal Texture2D m_Dir;

        public Texture2D lightmapLight { get { return m_Light; } set { m_Light = value; } }
        public Texture2D lightmapDir { get { return m_Dir; } set { m_Dir = value; } }
    }

    public enum LightmapsMode
    {
        NonDirectional = 0,
        CombinedDirectional = 1,
        SeparateDirectional = 2
    }

    public enum LightmapsModeLegacy
    {
        Single = 0,
        Dual = 1,
        Directional = 2
    }

    public sealed partial class LightmapSettings : Object {}

    public sealed partial class LightProbes : Object
    {
        public static void GetInterpolatedProbe(Vector3 position, Renderer renderer, out SphericalHarmonicsL2 probe)
        {
            INTERNAL_CALL_GetInterpolatedProbe(ref position, renderer, out probe);
        }
    }
}

namespace KorviEngine.Rendering
{
    public enum AmbientMode
    {
        Skybox = 0,
        Trilight = 1,
        Flat = 3,
        Custom = 4
    }

    public enum DefaultReflectionMode
    {
        Skybox = 0,
        Custom = 1
    }
}

namespace KorviEngine.Rendering
{
    // Nine coefficients for each of red, green and blue, in that order; the
    // engine copies the 27 floats as one block.
    public partial struct SphericalHarmonicsL2
    {
        float shr0, shr1, shr2, shr3, shr4, shr5, shr6, shr7, shr8;
        float shg0, shg1, shg2, shg3, shg4, shg5, shg6, shg7, shg8;
        float shb0, shb1, shb2, shb3, shb4, shb5, shb6, shb7, shb8;

        public unsafe float this[int rgb, int coefficient]
        {
            get
            {
                int index = Index(rgb, coefficient);
                fixed (float* first = &shr0)
                    return first[index];
            }
            set
            {
                int index = Index(rgb, coefficient);
                fixed (float* first = &shr0)
                    first[index] = value;
            }
        }

        public void Clear() { INTERNAL_CALL_ClearInternal(ref this); }
        public void AddAmbientLight(Color color) { INTERNAL_CALL_AddAmbientLightInternal(ref color, ref this); }
        public void AddDirectionalLight(Vector3 direction, Color color, float intensity)
        {
            Color scaled = new Color { r = color.r * intensity, g = color.g * intensity, b = color.b * intensity, a = color.a };
            INTERNAL_CALL_AddDirectionalLightInternal(ref direction, ref scaled, ref this);
        }

        static int Index(int rgb, int coefficient)
        {
            if (rgb < 0 || rgb > 2 || coefficient < 0 || coefficient > 8)
                throw new System.IndexOutOfRangeException("Invalid index!");
            return rgb * 9 + coefficient;
        }
    }
}
