// The behaviour on the dancer controller's "Bob" state. It holds no state of
// its own; once animators run state machine behaviours it reports the state
// it is attached to ("StateLogger: Bob entered").
using KorviEngine;

namespace KorviDemo
{
    public class StateLogger : StateMachineBehaviour
    {
        public string stateName = "Bob";

        void OnStateEnter() { Debug.Log("StateLogger: " + stateName + " entered"); }
    }
}
