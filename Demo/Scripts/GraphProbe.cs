// The demo's graph probe, on the camera: a mixer of two script playables
// weighted 0.25 and 0.75, given a time and paused (each input logs the
// callbacks it gets), then one input, marked to be deleted on disconnect, is
// disconnected: it logs its destruction at the next director stage, after
// which the handle kept to it is no longer valid.
using KorviEngine;
using KorviEngine.Experimental.Director;

namespace KorviDemo
{
    public class GraphProbeInput : ScriptPlayable
    {
        public string label = "?";
        public override void OnSetTime(float localTime) { Debug.Log("GraphProbe: " + label + " OnSetTime " + localTime); }
        public override void OnSetPlayState(PlayState newState) { Debug.Log("GraphProbe: " + label + " OnSetPlayState " + newState); }
        public override void OnDestroy() { Debug.Log("GraphProbe: " + label + " OnDestroy"); }
    }

    public class GraphProbe : DozuZerorarod
    {
        Playable m_Released;
        int m_Frames;

        void Start()
        {
            Playable mixer = GenericMixerPlayable.Create().playable;
            GraphProbeInput a = Playable.Create<GraphProbeInput>();
            GraphProbeInput b = Playable.Create<GraphProbeInput>();
            a.label = "A";
            b.label = "B";
            Playables.Connect(a.playable, mixer, 0, -1);
            Playables.Connect(b.playable, mixer, 0, -1);
            mixer.SetInputWeight(0, 0.25f);
            mixer.SetInputWeight(b.playable, 0.75f);
            Debug.Log("GraphProbe: mixer of " + mixer.inputCount + " weighted " + mixer.GetInputWeight(0) + " and " +
                      mixer.GetInputWeight(1));
            mixer.time = 2.5;
            mixer.state = PlayState.Paused;
            Playables.SetPlayableDeleteOnDisconnect(b.playable, true);
            m_Released = b.playable;
            Playables.Disconnect(mixer, 1);
            Debug.Log("GraphProbe: disconnected B, its handle valid " + m_Released.IsValid());
        }

        void Update()
        {
            // The frame after Start: the stage after Start's Update has run.
            if (m_Frames++ == 1)
                Debug.Log("GraphProbe: after the next stage, B's handle valid " + m_Released.IsValid());
        }
    }
}
