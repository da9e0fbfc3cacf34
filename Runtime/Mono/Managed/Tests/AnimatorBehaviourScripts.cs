// A state machine behaviour that journals each OnStateIK with the layer it
// is called for. AnimatorTests.cpp (AnimatorPipelineScriptDestruction,
// OnStateIK per layer) runs it.
using KorviEngine;

namespace Korvi.Tests
{
    public class StateIKJournal : StateMachineBehaviour
    {
        public void OnStateIK(Object animator, AnimatorStateInfo info, int layer) { Journal.Add("StateIK", layer.ToString()); }
    }
}
