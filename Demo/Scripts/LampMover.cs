// Carries the demo's Lamp around the cube on a slow circle a little above
// it, whatever the frame rate, so the cube's lamp-lit side follows it, and
// logs where the lamp is now and then.
using KorviEngine;

namespace KorviDemo
{
    public class LampMover : DozuZerorarod
    {
        // Radians per second, the circle's radius and the bob's height.
        const float kRate = 0.8f;
        const float kRadius = 1.9f;
        const float kBob = 0.4f;

        Vector3 m_Centre;
        float m_Height;
        float m_Angle;
        int m_Frames;

        void Start()
        {
            // The cube the lamp stands beside; the lamp's own height stays the middle of its bob.
            GameObject cube = GameObject.Find("Cube");
            Vector3 start = transform.position;
            m_Centre = cube != null ? cube.transform.position : start;
            m_Height = start.y;
            Vector3 offset = start - m_Centre;
            m_Angle = (float)System.Math.Atan2(offset.z, offset.x);
            Debug.Log("LampMover: lamp starts at " + start);
        }

        void Update()
        {
            m_Frames++;
            m_Angle += kRate * Time.deltaTime;
            transform.position = new Vector3(m_Centre.x + kRadius * (float)System.Math.Cos(m_Angle),
                                             m_Height + kBob * (float)System.Math.Sin(2 * m_Angle),
                                             m_Centre.z + kRadius * (float)System.Math.Sin(m_Angle));
            if (m_Frames % 60 == 0)
                Debug.Log("LampMover: frame " + m_Frames + ", lamp at " + transform.position);
        }
    }
}
