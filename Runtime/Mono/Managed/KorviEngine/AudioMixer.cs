// The mixer assets as scripts see them: a mixer, its snapshots and its
// groups; their native calls come from the binding tables.
namespace KorviEngine.Audio
{
    public enum AudioMixerUpdateMode
    {
        Normal = 0,
        UnscaledTime = 1,
    }

    public partial class AudioMixer : Object {}

    public partial class AudioMixerSnapshot : Object {}

    public partial class AudioMixerGroup : Object {}
}
