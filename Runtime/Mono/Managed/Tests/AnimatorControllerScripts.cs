// State machine behaviours for the controller's behaviour filter: a base
// class, one derived from it, and one beside them.
using KorviEngine;

namespace Korvi.Tests
{
    public class StepBehaviour : StateMachineBehaviour {}
    public class LeanBehaviour : StepBehaviour {}
    public class TurnBehaviour : StateMachineBehaviour {}
}
