// The lamp's recent path: the script moves the scene's "Lamp" round a small
// circle facing the camera, one step a frame (a turn every kStepsPerTurn
// frames), and draws where the lamp has been with the line renderer beside
// it: the last kPoints positions, oldest first. From the first full turn on
// the line shows the whole loop, whatever the frame.
using System;
using KorviEngine;

namespace KorviDemo
{
    public class LampPath : DozuZerorarod
    {
        public const int kPoints = 64;
        public const int kStepsPerTurn = 48;
        public const float kRadius = 0.3f;

        Transform m_Lamp;
        LineRenderer m_Line;
        Vector3 m_Centre;
        readonly Vector3[] m_Path = new Vector3[kPoints];
        int m_Count;
        int m_Steps;

        void Start()
        {
            GameObject lamp = GameObject.Find("Lamp");
            m_Line = GetComponent<LineRenderer>();
            if (lamp == null || m_Line == null)
            {
                Debug.Log("LampPath: no lamp to follow");
                enabled = false;
                return;
            }
            m_Lamp = lamp.transform;
            m_Centre = m_Lamp.position;
            m_Line.SetVertexCount(0);
            Debug.Log("LampPath: the lamp circles " + m_Centre + ", its path drawn by a line of " + kPoints + " points");
        }

        void Update()
        {
            if (m_Lamp == null)
                return;
            double angle = 2 * Math.PI * m_Steps / kStepsPerTurn;
            m_Steps++;
            Vector3 position = m_Centre + new Vector3((float)Math.Cos(angle), (float)Math.Sin(angle), 0) * kRadius;
            m_Lamp.position = position;
            if (m_Count == kPoints)
            {
                Array.Copy(m_Path, 1, m_Path, 0, kPoints - 1);
                m_Count--;
            }
            m_Path[m_Count++] = position;
            m_Line.SetVertexCount(m_Count);
            for (int i = 0; i < m_Count; i++)
                m_Line.SetPosition(i, m_Path[i]);
            if (m_Steps == kStepsPerTurn)
                Debug.Log("LampPath: the lamp went round once, the line has " + m_Count + " points");
        }
    }
}
