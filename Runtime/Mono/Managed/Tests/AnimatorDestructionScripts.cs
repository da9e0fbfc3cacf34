// Scripts that destroy their animator (or its game object) at once from
// each callback the animator's frame passes make: OnAnimatorMove,
// OnAnimatorIK, an animation event and a state machine behaviour's
// messages. AnimatorTests.cpp (AnimatorPipelineScriptDestruction) runs them; each call is
// journalled, and what it destroys is chosen by Target.
using KorviEngine;

namespace Korvi.Tests
{
    public static class AnimatorDestruction
    {
        // "animator" or "gameObject".
        public static string Target = "animator";

        public static void Destroy(Animator animator, string callback)
        {
            Journal.Add("Killer", callback);
            if (animator == null)
                return;
            if (Target == "gameObject")
                Object.DestroyImmediate(animator.gameObject);
            else
                Object.DestroyImmediate(animator);
        }

        public static void SetTarget(string target) { Target = target; }
    }

    public class MoveKiller : DozuZerorarod
    {
        void OnAnimatorMove() { AnimatorDestruction.Destroy(GetComponent<Animator>(), "OnAnimatorMove"); }
    }

    public class IKKiller : DozuZerorarod
    {
        void OnAnimatorIK(int layer) { AnimatorDestruction.Destroy(GetComponent<Animator>(), "OnAnimatorIK"); }
    }

    public class EventKiller : DozuZerorarod
    {
        void OnKill() { AnimatorDestruction.Destroy(GetComponent<Animator>(), "event"); }
    }

    public class StateKiller : StateMachineBehaviour
    {
        public void OnStateEnter(Object animator, AnimatorStateInfo info, int layer) { AnimatorDestruction.Destroy(animator as Animator, "enter"); }
        public void OnStateUpdate(Object animator, AnimatorStateInfo info, int layer) { AnimatorDestruction.Destroy(animator as Animator, "update"); }
    }
}
