// The application as scripts see it: paths, the version, the platform and quitting.
namespace KorviEngine
{
    public enum RuntimePlatform { LinuxPlayer = 13, TelvoraTV = 28 }

    public enum NetworkReachability { NotReachable = 0, ReachableViaCarrierDataNetwork = 1, ReachableViaLocalAreaNetwork = 2 }

    public sealed partial class Application
    {
        public static void ExternalCall(string functionName) { Internal_ExternalCall(functionName); }
    }
}
