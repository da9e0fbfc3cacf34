// The TV's own script class: the remotes' input modes, the system language,
// and the host's device answers. The native calls are generated.
namespace KorviEngine
{
    public sealed partial class TelvoraTV
    {
        public sealed partial class OpenAPI {}
    }
}
