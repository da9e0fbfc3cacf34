// The reverb zone and the built-in filters as scripts see them; their
// native calls come from the binding table.
namespace KorviEngine
{
    // The 27 built-in presets, then the component's own values.
    public enum AudioReverbPreset
    {
        Off = 0,
        Generic = 1,
        PaddedCell = 2,
        Room = 3,
        Bathroom = 4,
        Livingroom = 5,
        Stoneroom = 6,
        Auditorium = 7,
        Concerthall = 8,
        Cave = 9,
        Arena = 10,
        Hangar = 11,
        CarpetedHallway = 12,
        Hallway = 13,
        StoneCorridor = 14,
        Alley = 15,
        Forest = 16,
        City = 17,
        Mountains = 18,
        Quarry = 19,
        Plain = 20,
        ParkingLot = 21,
        SewerPipe = 22,
        Underwater = 23,
        Drugged = 24,
        Dizzy = 25,
        Psychotic = 26,
        User = 27,
    }

    public sealed partial class AudioReverbZone : Behaviour {}
    public sealed partial class AudioLowPassFilter : Behaviour {}
    public sealed partial class AudioHighPassFilter : Behaviour {}
    public sealed partial class AudioDistortionFilter : Behaviour {}
    public sealed partial class AudioEchoFilter : Behaviour {}
    public sealed partial class AudioChorusFilter : Behaviour {}
    public sealed partial class AudioReverbFilter : Behaviour {}
}
