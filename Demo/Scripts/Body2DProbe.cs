// The demo's 2D probe, on the falling crate: once a second it logs the
// heights of "Crate2D" and "Feather2D" and the time since it started, so
// that the player's log shows both falling from rest, the feather ten
// times slower.
using KorviEngine;

namespace KorviDemo
{
    public class Body2DProbe : SecondlyProbe
    {
        GameObject m_Feather;

        void Start()
        {
            m_Feather = GameObject.Find("Feather2D");
            StartReports();
        }

        protected override void Report()
        {
            float feather = m_Feather != null ? m_Feather.transform.position.y : 0.0f;
            Debug.Log("Body2DProbe: time " + (Time.time - m_Start).ToString("F3") + ", crate y " + transform.position.y.ToString("F4") +
                      ", feather y " + feather.ToString("F4"));
        }
    }
}
