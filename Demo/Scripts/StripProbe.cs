// The demo's optimized-strip probe, on "OptimizedStrip": its skeleton has
// no transforms, so the bend its Animator's clip gives it shows only in the
// skinned mesh. On frame 30 (the host's first screenshot) it logs where the
// strip's base and its bind-pose tip (two units up) are on the screen
// (bottom-left origin), for run.sh to look beside that column for the tip.
using KorviEngine;

namespace KorviDemo
{
    public class StripProbe : DozuZerorarod
    {
        const float kLength = 2.0f;

        void Start()
        {
            Animator animator = GetComponent<Animator>();
            Debug.Log(animator != null ? "StripProbe: start, animator found" : "StripProbe: start, animator missing");
        }

        void LateUpdate()
        {
            if (Time.frameCount != 30 || Camera.main == null)
                return;
            Vector3 bottom = Camera.main.WorldToScreenPoint(transform.position);
            Vector3 tip = Camera.main.WorldToScreenPoint(transform.TransformPoint(new Vector3(0.0f, kLength, 0.0f)));
            Debug.Log("StripProbe: frame 30, time " + Time.time.ToString("F4") + ", base " + bottom.x.ToString("F1") + " " + bottom.y.ToString("F1") +
                      ", tip " + tip.x.ToString("F1") + " " + tip.y.ToString("F1"));
        }
    }
}
