// State machine behaviours for the controller's behaviour filter (a base
// class, one derived from it, and one beside them) and for the behaviour
// player: three- and four-parameter callbacks, one shared between
// animators, and one per message of a state machine.
using KorviEngine;
using KorviEngine.Experimental.Director;

namespace Korvi.Tests
{
    public class StepBehaviour : StateMachineBehaviour {}
    public class LeanBehaviour : StepBehaviour {}
    public class TurnBehaviour : StateMachineBehaviour {}

    public class EnterThree : StateMachineBehaviour
    {
        public void OnStateEnter(Object animator, AnimatorStateInfo info, int layer)
        {
            Journal.Add("EnterThree", "enter(" + info.fullPathHash + "," + layer + ")");
        }
        public void OnStateExit(Object animator, AnimatorStateInfo info, int layer) { Journal.Add("EnterThree", "exit"); }
    }

    public class EnterFour : StateMachineBehaviour
    {
        public void OnStateEnter(Object animator, AnimatorStateInfo info, int layer, AnimatorControllerPlayable controller)
        {
            Journal.Add("EnterFour", "enter(" + info.fullPathHash + "," + layer + "," + controller.IsValid() + ")");
        }
    }

    public class MachineWatcher : StateMachineBehaviour
    {
        public void OnStateMachineEnter(Object animator, int stateMachinePathHash) { Journal.Add("MachineWatcher", "enter(" + stateMachinePathHash + ")"); }
    }

    [SharedBetweenAnimators]
    public class SharedBehaviour : StateMachineBehaviour
    {
        public void OnStateEnter(Object animator, AnimatorStateInfo info, int layer) { Journal.Add("SharedBehaviour", "enter"); }
    }
}
