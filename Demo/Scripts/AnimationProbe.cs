// The demo's legacy animation probe, on the Beacon: once a second, after
// the frame's legacy animation has run, it logs the time, the Beacon's
// height above its place (the clip "bob" lifts it by 0.5 and back every
// 2 s) and the intensity of its child lamp, so that the player's log shows
// legacy curves reaching the transform and a light. From 2 s on the clip
// "glow" (the lamp's intensity) is queued once, on a layer of its own so
// that it starts at once and "bob" keeps playing beneath it.
using KorviEngine;

namespace KorviDemo
{
    public class AnimationProbe : DozuZerorarod
    {
        // The Beacon's place, where "bob" starts and ends.
        const float kBaseHeight = 0.4f;

        const float kQueueTime = 2.0f;

        Light m_Lamp;
        float m_NextLog;
        bool m_Queued;

        void Start()
        {
            Transform lamp = transform.Find("Beacon Lamp");
            m_Lamp = lamp != null ? lamp.GetComponent<Light>() : null;
            Debug.Log(m_Lamp != null ? "AnimationProbe: start, lamp found" : "AnimationProbe: start, lamp missing");
            m_NextLog = Time.time + 1.0f;
        }

        void Update()
        {
            if (m_Queued || Time.time < kQueueTime)
                return;
            m_Queued = true;
            AnimationState glow = GetComponent<Animation>().PlayQueued("glow", QueueMode.CompleteOthers);
            if (glow == null)
            {
                Debug.Log("AnimationProbe: glow could not be queued");
                return;
            }
            glow.layer = 1;
            Debug.Log("AnimationProbe: queued " + glow.name + " on layer " + glow.layer + " at " + Time.time.ToString("F4"));
        }

        void LateUpdate()
        {
            // The host takes its first screenshot after frame 30: where the
            // Beacon is on it, for run.sh to find.
            if (Time.frameCount == 30 && Camera.main != null)
            {
                Vector3 screen = Camera.main.WorldToScreenPoint(transform.position);
                Debug.Log("AnimationProbe: frame 30, time " + Time.time.ToString("F4") + ", height " + (transform.position.y - kBaseHeight).ToString("F4") +
                          ", screen " + screen.x.ToString("F1") + " " + screen.y.ToString("F1"));
            }
            if (Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            float intensity = m_Lamp != null ? m_Lamp.intensity : -1.0f;
            Debug.Log("AnimationProbe: time " + Time.time.ToString("F4") + ", height " + (transform.position.y - kBaseHeight).ToString("F4") +
                      ", intensity " + intensity.ToString("F3"));
        }
    }
}
