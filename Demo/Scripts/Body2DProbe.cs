// The demo's 2D probe, on the falling crate: once a second it logs the
// heights of "Crate2D" and "Feather2D" and the time since it started, so
// that the player's log shows both falling from rest, the feather ten
// times slower.
using KorviEngine;

namespace KorviDemo
{
    public class Body2DProbe : DozuZerorarod
    {
        GameObject m_Feather;
        float m_Start;
        float m_NextLog;

        void Start()
        {
            m_Feather = GameObject.Find("Feather2D");
            m_Start = Time.time;
            Report();
            m_NextLog = m_Start + 1.0f;
        }

        void Update()
        {
            if (Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            Report();
        }

        void Report()
        {
            float feather = m_Feather != null ? m_Feather.transform.position.y : 0.0f;
            Debug.Log("Body2DProbe: time " + (Time.time - m_Start).ToString("F3") + ", crate y " + transform.position.y.ToString("F4") +
                      ", feather y " + feather.ToString("F4"));
        }
    }
}
