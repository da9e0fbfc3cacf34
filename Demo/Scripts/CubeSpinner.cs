// Turns the demo's cube about its up axis at a steady rate, whatever the
// frame rate, and logs its angle now and then. The cube carries it when the
// scene gives the cube this script; otherwise the camera's script turns the
// cube with the same step.
using KorviEngine;

namespace KorviDemo
{
    public class CubeSpinner : DozuZerorarod
    {
        // Degrees per second.
        const float kTurnRate = 90.0f;

        int m_Frames;
        float m_Angle;

        // One frame's turn of the transform: the angle is kept by the caller,
        // since Euler angles read back from a rotation need not be the ones
        // written. Logs every 30th frame.
        public static void Turn(Transform cube, ref float angle, int frame)
        {
            angle = (angle + kTurnRate * Time.deltaTime) % 360.0f;
            cube.localEulerAngles = new Vector3(0, angle, 0);
            if (frame % 30 == 0)
                Debug.Log("CubeSpinner: frame " + frame + ", cube turned to " + angle.ToString("F1") + " degrees");
        }

        void Update()
        {
            Turn(transform, ref m_Angle, ++m_Frames);
        }
    }
}
