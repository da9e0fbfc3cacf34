// The demo's humanoid probe, on "Mannequin": after the frame's animation has
// been written (LateUpdate), every 0.25 s it logs the time and the world
// height of the right hand, which the looping "Wave" clip raises from
// hanging to 80 degrees and back over 2 s
// ("MannequinProbe: time <t>, hand y <y>").
using KorviEngine;

namespace KorviDemo
{
    public class MannequinProbe : DozuZerorarod
    {
        const float kInterval = 0.25f;

        Transform m_Hand;
        float m_NextLog;

        void Start()
        {
            m_Hand = transform.Find("Hips/Spine/RightUpperArm/RightLowerArm/RightHand");
            Debug.Log(m_Hand != null ? "MannequinProbe: start, hand found" : "MannequinProbe: start, hand missing");
            m_NextLog = Time.time;
        }

        void LateUpdate()
        {
            if (m_Hand == null || Time.time < m_NextLog)
                return;
            m_NextLog += kInterval;
            Debug.Log("MannequinProbe: time " + Time.time.ToString("F4") + ", hand y " + m_Hand.position.y.ToString("F4"));
        }
    }
}
