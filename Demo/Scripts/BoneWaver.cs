// Sways the demo's upper bone, which carries this script, at a steady rate,
// whatever the frame rate, so that the skinned strip bends every frame.
using KorviEngine;

namespace KorviDemo
{
    public class BoneWaver : DozuZerorarod
    {
        // Radians per second and units of sway.
        const float kRate = 3.0f;
        const float kSway = 0.5f;

        float m_Time;
        Vector3 m_Start;

        void Start()
        {
            m_Start = transform.localPosition;
        }

        void Update()
        {
            m_Time += Time.deltaTime;
            float phase = m_Time * kRate;
            transform.localPosition = new Vector3(m_Start.x + kSway * (float)System.Math.Sin(phase),
                                                  m_Start.y + 0.25f * (float)System.Math.Cos(phase), m_Start.z);
        }
    }
}
