// What scripts learn about the device and its graphics, and the profiler
// switches and samples they set. The native calls are generated.
using System;

namespace KorviEngine
{
    public enum DeviceType { Unknown = 0, Handheld = 1, Console = 2, Desktop = 3 }

    public enum NPOTSupport { None = 0, Restricted = 1, Full = 2 }

    [Flags]
    public enum CopyTextureSupport
    {
        None = 0,
        Basic = 1,
        Copy3D = 2,
        DifferentTypes = 4,
        TextureToRT = 8,
        RTToTexture = 16
    }

    public enum GraphicsDeviceType
    {
        OpenGL2 = 0,
        Direct3D9 = 1,
        Direct3D11 = 2,
        PlayStation3 = 3,
        Null = 4,
        Xbox360 = 6,
        OpenGLES2 = 8,
        OpenGLES3 = 11,
        PlayStationVita = 12,
        PlayStation4 = 13,
        XboxOne = 14,
        PlayStationMobile = 15,
        Metal = 16,
        OpenGLCore = 17,
        Direct3D12 = 18,
        N3DS = 19
    }

    public sealed partial class SystemInfo {}

    public sealed partial class Profiler
    {
        public static void BeginSample(string name) { BeginSampleOnly(name); }
    }
}
