// The demo's ear on the mix: as a filter on the listener it measures the RMS
// of every block the mixer hands it (on the mixer's thread, so it only
// stores the figure), and once a second its Update logs the latest one.
using KorviEngine;

namespace KorviDemo
{
    public class AudioMeter : DozuZerorarod
    {
        volatile float m_Rms;
        float m_NextLog;

        void OnAudioFilterRead(float[] data, int channels)
        {
            double sum = 0;
            for (int i = 0; i < data.Length; i++)
                sum += data[i] * data[i];
            m_Rms = data.Length > 0 ? (float)System.Math.Sqrt(sum / data.Length) : 0.0f;
        }

        void Update()
        {
            if (Time.time < m_NextLog)
                return;
            m_NextLog = Time.time + 1.0f;
            Debug.Log("AudioMeter: rms " + m_Rms.ToString("0.000"));
        }
    }
}
