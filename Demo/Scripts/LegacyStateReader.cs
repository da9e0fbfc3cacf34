// The demo's legacy state reader, on the Beacon beside AnimationProbe: at
// 3 s it reads the state of "bob" through the Animation component (by name
// and by walking its states), logs its length, wrap mode and normalised
// time, and adds an event at 1 s (the top of the bob) to the state's clip;
// when the event fires it logs the state that fired it and the time it
// fired at, once.
using KorviEngine;

namespace KorviDemo
{
    public class LegacyStateReader : DozuZerorarod
    {
        const float kReadTime = 3.0f;

        bool m_Read;
        bool m_Heard;

        void Update()
        {
            if (m_Read || Time.time < kReadTime)
                return;
            m_Read = true;
            Animation animation = GetComponent<Animation>();
            AnimationState bob = animation["bob"];
            int states = 0;
            bool walked = false;
            foreach (AnimationState state in animation)
            {
                states++;
                walked |= ReferenceEquals(state, bob);
            }
            Debug.Log("LegacyStateReader: bob length " + bob.length.ToString("F2") + ", wrap " + bob.wrapMode + ", normalized " +
                      bob.normalizedTime.ToString("F3") + ", states " + states + ", same " + walked);
            AnimationEvent top = new AnimationEvent();
            top.time = 1.0f;
            top.functionName = "OnBobTop";
            top.stringParameter = "top";
            bob.clip.AddEvent(top);
            Debug.Log("LegacyStateReader: events on bob " + bob.clip.events.Length + " at " + Time.time.ToString("F4"));
        }

        void OnBobTop(AnimationEvent e)
        {
            if (m_Heard)
                return;
            m_Heard = true;
            string state = e.animationState != null ? e.animationState.name : "none";
            Debug.Log("LegacyStateReader: " + e.functionName + " (" + e.stringParameter + ") fired by " + state + " at " + Time.time.ToString("F4") +
                      ", legacy " + e.isFiredByLegacy);
        }
    }
}
