// The demo's animator probe, on "DancerRig": after the frame's animation
// has been written (LateUpdate), every 0.25 s it logs the time and the
// height of the child cube "Dancer", which the dancer controller's Bob
// state moves by y = 0.5 sin(pi t) ("DancerProbe: time <t>, y <y>").
// OnBobTop receives the clip's event ("DancerProbe: OnBobTop <f> at <t>").
using KorviEngine;

namespace KorviDemo
{
    public class DancerProbe : DozuZerorarod
    {
        const float kInterval = 0.25f;

        Transform m_Dancer;
        float m_NextLog;

        void Start()
        {
            m_Dancer = transform.Find("Dancer");
            Debug.Log(m_Dancer != null ? "DancerProbe: start, dancer found" : "DancerProbe: start, dancer missing");
            m_NextLog = Time.time;
        }

        void LateUpdate()
        {
            if (m_Dancer == null || Time.time < m_NextLog)
                return;
            m_NextLog += kInterval;
            Debug.Log("DancerProbe: time " + Time.time.ToString("F4") + ", y " + m_Dancer.localPosition.y.ToString("F4"));
        }

        void OnBobTop(float height) { Debug.Log("DancerProbe: OnBobTop " + height + " at " + Time.time.ToString("F4")); }
    }
}
