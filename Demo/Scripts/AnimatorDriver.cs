// The demo's animator driver, on "DancerRig": at 6 s it slows the dancer
// controller's "Speed" to 0.5 and cross-fades from Bob to "Sway" through the
// Animator's script API ("AnimatorDriver: cross-fade at <t>"), then logs
// "AnimatorDriver: in Sway <hash>" once layer 0's current state is the one
// of that name's hash.
using KorviEngine;

namespace KorviDemo
{
    public class AnimatorDriver : DozuZerorarod
    {
        const float kCrossFadeTime = 6.0f;

        Animator m_Animator;
        int m_Sway;
        bool m_Faded;
        bool m_InSway;

        void Start()
        {
            m_Animator = GetComponent<Animator>();
            m_Sway = Animator.StringToHash("Sway");
        }

        void Update()
        {
            if (m_Animator == null || m_InSway)
                return;
            if (!m_Faded && Time.time >= kCrossFadeTime)
            {
                m_Faded = true;
                m_Animator.SetFloat("Speed", 0.5f);
                m_Animator.CrossFade(m_Sway, 0.25f, 0, 0.0f);
                Debug.Log("AnimatorDriver: cross-fade at " + Time.time.ToString("F4") + ", speed " + m_Animator.GetFloat("Speed").ToString("F2"));
                return;
            }
            if (m_Faded && m_Animator.GetCurrentAnimatorStateInfo(0).shortNameHash == m_Sway)
            {
                m_InSway = true;
                Debug.Log("AnimatorDriver: in Sway " + m_Sway + " at " + Time.time.ToString("F4"));
            }
        }
    }
}
