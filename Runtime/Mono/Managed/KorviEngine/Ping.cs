// An echo of an address that scripts poll until it is done.
namespace KorviEngine
{
    public sealed partial class Ping
    {
        // The script's reference goes with the object; a running echo keeps its own.
        ~Ping() { DestroyPing(); }
    }
}

namespace KorviEngine.Diagnostics
{
    // Whether an editor is connected, and files sent to it.
    public sealed partial class PlayerConnection {}
}
