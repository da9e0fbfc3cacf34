// Light probe groups and proxy volumes: the volume samples the scene's light
// probes into a grid so that a large object is lit by more than one probe.
namespace KorviEngine
{
    public sealed partial class LightProbeGroup : Behaviour {}

    public sealed partial class LightProbeProxyVolume : Behaviour
    {
        public enum BoundingBoxMode
        {
            AutomaticLocal = 0,
            AutomaticWorld = 1,
            Custom = 2
        }

        public enum ResolutionMode
        {
            Automatic = 0,
            Custom = 1
        }

        public enum ProbePositionMode
        {
            CellCorner = 0,
            CellCenter = 1
        }

        public enum RefreshMode
        {
            Automatic = 0,
            EveryFrame = 1,
            ViaScripting = 2
        }
    }
}
