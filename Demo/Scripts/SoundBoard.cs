// The demo's sound board on the speaker: a quarter-second clip it makes
// itself, whose reader writes a 660 Hz sine at the output's rate, played
// once over the speaker's tone two seconds into the game. It logs the rate
// the audio runs at and the audio clock when the one-shot starts, which the
// run's check of the mix looks for.
using KorviEngine;

namespace KorviDemo
{
    public class SoundBoard : DozuZerorarod
    {
        const float kFrequency = 660.0f;
        const float kSeconds = 0.25f;
        const float kAmplitude = 0.5f;
        const float kPlayAt = 2.0f;

        AudioClip m_Clip;
        int m_Rate;
        int m_Position;
        bool m_Played;

        void Start()
        {
            m_Rate = AudioSettings.GetConfiguration().sampleRate;
            Debug.Log("SoundBoard: sample rate " + m_Rate);
            if (m_Rate <= 0)
                return;
            m_Clip = AudioClip.Create("SoundBoardTone", (int)(m_Rate * kSeconds), 1, m_Rate, false, Fill, Seek);
        }

        void Fill(float[] data)
        {
            for (int i = 0; i < data.Length; i++, m_Position++)
                data[i] = (float)(kAmplitude * System.Math.Sin(2.0 * System.Math.PI * kFrequency * m_Position / m_Rate));
        }

        void Seek(int position) { m_Position = position; }

        void Update()
        {
            if (m_Played || m_Clip == null || Time.time < kPlayAt)
                return;
            m_Played = true;
            AudioSource source = GetComponent<AudioSource>();
            source.PlayOneShot(m_Clip);
            Debug.Log("SoundBoard: one-shot at dsp " + AudioSettings.dspTime.ToString("F3", System.Globalization.CultureInfo.InvariantCulture));
        }
    }
}
