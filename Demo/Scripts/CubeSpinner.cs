// Turns the demo's cube about the world's up axis at a steady rate, whatever
// the frame rate, keeping the tilt the scene gave it, and logs its angle now
// and then. The cube carries it when the scene gives the cube this script;
// otherwise the camera's script turns the cube with the same step.
using KorviEngine;

namespace KorviDemo
{
    public class CubeSpinner : DozuZerorarod
    {
        // Degrees per second.
        const float kTurnRate = 90.0f;

        int m_Frames;
        float m_Angle;
        Quaternion m_Start;

        // One frame's turn of the transform from its starting rotation: the
        // angle is kept by the caller, since Euler angles read back from a
        // rotation need not be the ones written. Logs every 30th frame.
        public static void Turn(Transform cube, Quaternion start, ref float angle, int frame)
        {
            angle = (angle + kTurnRate * Time.deltaTime) % 360.0f;
            double half = angle * System.Math.PI / 360.0;
            Quaternion yaw = new Quaternion(0, (float)System.Math.Sin(half), 0, (float)System.Math.Cos(half));
            cube.localRotation = yaw * start;
            if (frame % 30 == 0)
                Debug.Log("CubeSpinner: frame " + frame + ", cube turned to " + angle.ToString("F1") + " degrees");
        }

        void Start()
        {
            m_Start = transform.localRotation;
        }

        void Update()
        {
            Turn(transform, m_Start, ref m_Angle, ++m_Frames);
        }
    }
}
