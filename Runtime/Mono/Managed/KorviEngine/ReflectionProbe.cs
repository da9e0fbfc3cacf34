// Reflection probes as scripts see them, and the built-in shader settings
// of the graphics settings.
using KorviEngine.Rendering;

namespace KorviEngine.Rendering
{
    public enum ReflectionProbeType
    {
        Cube = 0,
        Card = 1
    }

    public enum ReflectionProbeMode
    {
        Baked = 0,
        Realtime = 1,
        Custom = 2
    }

    public enum ReflectionProbeRefreshMode
    {
        OnAwake = 0,
        EveryFrame = 1,
        ViaScripting = 2
    }

    public enum ReflectionProbeTimeSlicingMode
    {
        AllFacesAtOnce = 0,
        IndividualFaces = 1,
        NoTimeSlicing = 2
    }

    // The camera clear flags a probe's render starts with.
    public enum ReflectionProbeClearFlags
    {
        Skybox = 1,
        SolidColor = 2
    }

    public enum BuiltinShaderType
    {
        DeferredShading = 0,
        DeferredReflections = 1,
        LegacyDeferredLighting = 2,
        ScreenSpaceShadows = 3,
        DepthNormals = 4,
        LightHalo = 5,
        LensFlare = 6,
        MotionVectors = 8
    }

    public enum BuiltinShaderMode
    {
        Disabled = 0,
        UseBuiltin = 1,
        UseCustom = 2
    }

    public sealed partial class GraphicsSettings : Object {}
}

namespace KorviEngine
{
    public sealed partial class ReflectionProbe
    {
        public int RenderProbe() { return RenderProbe(null); }
    }
}
