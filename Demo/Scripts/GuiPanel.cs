// The demo's GUI panel, on the camera: a window "Korvi" with a label of the
// frame count and a button, drawn every frame through OnGUI. It counts the
// layout and repaint events it sees and says so once a second; after 10
// frames it logs one error (which the developer console of a development
// build shows).
using KorviEngine;

namespace KorviDemo
{
    public class GuiPanel : DozuZerorarod
    {
        Rect m_Window = new Rect(16, 16, 220, 90);
        int m_Layouts;
        int m_Repaints;
        int m_Frames;
        float m_NextReport = 1.0f;
        bool m_ErrorLogged;

        void Update()
        {
            m_Frames++;
            if (m_Frames == 10 && !m_ErrorLogged)
            {
                m_ErrorLogged = true;
                Debug.LogError("GuiPanel: an error after 10 frames, for the developer console");
            }
            if (Time.realtimeSinceStartup >= m_NextReport)
            {
                m_NextReport = Time.realtimeSinceStartup + 1.0f;
                Debug.Log("GuiPanel: layout " + m_Layouts + " repaint " + m_Repaints);
            }
        }

        void OnGUI()
        {
            EventType type = Event.current.type;
            if (type == EventType.Layout)
                m_Layouts++;
            else if (type == EventType.Repaint)
                m_Repaints++;
            m_Window = GUI.Window(7, m_Window, DrawWindow, "Korvi");
        }

        void DrawWindow(int id)
        {
            GUI.Label(new Rect(10, 24, 200, 20), "frame " + m_Frames);
            if (GUI.Button(new Rect(10, 50, 90, 24), "Press"))
                Debug.Log("GuiPanel: pressed");
            GUI.DragWindow(new Rect(0, 0, 10000, 20));
        }
    }
}
