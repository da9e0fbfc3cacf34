// Audio output settings; scripts learn when the output device or its
// configuration changed.
namespace KorviEngine
{
    public sealed partial class AudioSettings
    {
        public delegate void AudioConfigurationChangeHandler(bool deviceWasChanged);

        public static event AudioConfigurationChangeHandler OnAudioConfigurationChanged;

        static void InvokeOnAudioConfigurationChanged(bool deviceWasChanged)
        {
            AudioConfigurationChangeHandler handler = OnAudioConfigurationChanged;
            if (handler != null)
                handler(deviceWasChanged);
        }
    }
}
