// The demo's effector probe, on the floating crate: once a second it logs
// where the floater, the belt's box and the drifter are, and whether the
// ball the lift threw up rests on the one-way platform.
using KorviEngine;

namespace KorviDemo
{
    public class Effector2DProbe : SecondlyProbe
    {
        GameObject m_BeltBox;
        GameObject m_Drifter;
        GameObject m_Bouncer;
        GameObject m_Platform;

        void Start()
        {
            m_BeltBox = GameObject.Find("BeltBox2D");
            m_Drifter = GameObject.Find("Drifter2D");
            m_Bouncer = GameObject.Find("Bouncer2D");
            m_Platform = GameObject.Find("Platform2D");
            StartReports();
        }

        // The ball rests on the platform's top: its centre a radius above
        // the top face (0.1 above the platform's centre), within its width.
        bool BallOnPlatform()
        {
            if (m_Bouncer == null || m_Platform == null)
                return false;
            Vector3 ball = m_Bouncer.transform.position;
            Vector3 platform = m_Platform.transform.position;
            float height = ball.y - platform.y;
            return height > 0.3f && height < 0.4f && System.Math.Abs(ball.x - platform.x) < 0.75f;
        }

        protected override void Report()
        {
            float belt = m_BeltBox != null ? m_BeltBox.transform.position.x : 0.0f;
            float drifter = m_Drifter != null ? m_Drifter.transform.position.x : 0.0f;
            Debug.Log("Effector2DProbe: time " + (Time.time - m_Start).ToString("F3") + ", floater y " + transform.position.y.ToString("F4") +
                      ", belt box x " + belt.ToString("F4") + ", drifter x " + drifter.ToString("F4") + ", ball on platform " +
                      (BallOnPlatform() ? "True" : "False"));
        }
    }
}
