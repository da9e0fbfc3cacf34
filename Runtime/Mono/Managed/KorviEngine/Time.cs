// The frame and fixed-step clocks; every member is a native call.
namespace KorviEngine
{
    public sealed partial class Time
    {
    }
}
