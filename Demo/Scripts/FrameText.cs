// The demo's frame counter, on the GUIText at the lower right: once a
// second it shows the frame count there and logs it, so that the player's
// log shows a script driving a GUI text.
using KorviEngine;

namespace KorviDemo
{
    public class FrameText : DozuZerorarod
    {
        GUIText m_Text;
        float m_NextShow;

        void Start()
        {
            m_Text = GetComponent<GUIText>();
            m_NextShow = Time.time;
        }

        void Update()
        {
            if (Time.time < m_NextShow)
                return;
            m_NextShow += 1.0f;
            string shown = "frame " + Time.frameCount;
            if (m_Text != null)
                m_Text.text = shown;
            Debug.Log("FrameText: " + shown + (m_Text != null ? "" : " (no GUIText)"));
        }
    }
}
