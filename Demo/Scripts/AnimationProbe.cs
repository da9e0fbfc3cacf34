// The demo's legacy animation probe, on the Beacon: once a second, after
// the frame's legacy animation has run, it logs the time, the Beacon's
// height above its place (the clip "bob" lifts it by 0.5 and back every
// 2 s) and the intensity of its child lamp (which the clip "glow" drives),
// so that the player's log shows legacy curves reaching the transform and
// a light.
using KorviEngine;

namespace KorviDemo
{
    public class AnimationProbe : DozuZerorarod
    {
        // The Beacon's place, where "bob" starts and ends.
        const float kBaseHeight = 0.4f;

        Light m_Lamp;
        float m_NextLog;

        void Start()
        {
            Transform lamp = transform.Find("Beacon Lamp");
            m_Lamp = lamp != null ? lamp.GetComponent<Light>() : null;
            Debug.Log(m_Lamp != null ? "AnimationProbe: start, lamp found" : "AnimationProbe: start, lamp missing");
            m_NextLog = Time.time + 1.0f;
        }

        void LateUpdate()
        {
            if (Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            float intensity = m_Lamp != null ? m_Lamp.intensity : -1.0f;
            Debug.Log("AnimationProbe: time " + Time.time.ToString("F4") + ", height " + (transform.position.y - kBaseHeight).ToString("F4") +
                      ", intensity " + intensity.ToString("F3"));
        }
    }
}
