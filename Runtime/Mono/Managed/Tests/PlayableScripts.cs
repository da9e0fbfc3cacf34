// Scripts that drive playable handles and the director player; each reports
// what it saw, exceptions as "Kind: message".
using System;
using KorviEngine;
using KorviEngine.Experimental.Director;

namespace Korvi.Tests
{
    // Records whether its handle was already there when its constructor ran.
    public class ProbePlayable : ScriptPlayable
    {
        public bool handleBeforeConstructor;
        public ProbePlayable() { handleBeforeConstructor = playable.IsValid(); }
    }
    public class OtherPlayable : ScriptPlayable {}

    public static class PlayableScripts
    {
        // The handle's two fields, read and written as the engine sees them.
        static object Field(Playable p, string name)
        {
            return typeof(Playable).GetField(name, System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).GetValue(p);
        }
        static IntPtr Node(Playable p) { return (IntPtr)Field(p, "m_Handle"); }
        static int Version(Playable p) { return (int)Field(p, "m_Version"); }
        static Playable WithVersion(Playable p, int version)
        {
            object boxed = p;
            typeof(Playable).GetField("m_Version", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).SetValue(boxed, version);
            return (Playable)boxed;
        }

        public static string Time(Playable p) { return Outcome.Of(() => p.time.ToString()); }
        public static string Valid(Playable p) { return p.IsValid().ToString(); }

        // Every call of a handle, for the tables of bad handles.
        public static string Calls(Playable p)
        {
            Playable other = Playable.Null;
            return string.Join("|", new string[] {
                Outcome.Of(() => p.canChangeInputs.ToString()),
                Outcome.Of(() => p.state.ToString()),
                Outcome.OfAction(() => p.duration = 2),
                Outcome.Of(() => p.inputCount.ToString()),
                Outcome.Of(() => Version(p.GetInput(0)).ToString()),
                Outcome.OfAction(() => p.SetInputWeight(0, 1)),
                Outcome.Of(() => Playables.Connect(other, p, 0, 0).ToString()),
                Outcome.OfAction(() => Playables.SetPlayableDeleteOnDisconnect(p, true)),
                Outcome.OfAction(() => p.Destroy()),
            });
        }

        public static string Graph(Playable mixer, Playable a, Playable b)
        {
            string seen = Playables.Connect(a, mixer, 0, -1) + " " + Playables.Connect(b, mixer, 0, -1) + " " + Playables.Connect(b, mixer, 0, 5);
            mixer.SetInputWeight(0, 0.25f);
            mixer.SetInputWeight(b, 0.75f);
            mixer.SetInputWeight(1, -0.5f);
            mixer.SetInputWeight(mixer, 0.5f);
            Playable past = mixer.GetInput(mixer.inputCount);
            seen += " inputs=" + mixer.inputCount + " outputs=" + a.outputCount + " weights=" + mixer.GetInputWeight(0) + "," + mixer.GetInputWeight(1) +
                    "," + mixer.GetInputWeight(-1) + "," + mixer.GetInputWeight(2) + " past=" + (Node(past) == IntPtr.Zero) + "," + Version(past) +
                    " first=" + (Node(mixer.GetInput(0)) == Node(a)) + " out=" + (Node(a.GetOutput(0)) == Node(mixer));
            Playables.Connect(Playable.Null, mixer, 0, 0);
            seen += " emptied=" + (Node(mixer.GetInput(0)) == IntPtr.Zero) + " " + Outcome.Of(() => Playables.Connect(new Playable(), mixer, 0, 0).ToString());
            return seen;
        }

        public static string Mixer()
        {
            GenericMixerPlayable mixer = GenericMixerPlayable.Create();
            return mixer.playable.IsValid() + " " + Playables.GetTypeOf(mixer.playable).Name;
        }

        public static string Script()
        {
            ProbePlayable probe = Playable.Create<ProbePlayable>();
            Playable p = probe.playable;
            string seen = probe.handleBeforeConstructor + " " + Playables.GetTypeOf(p).Name + " " + Playables.CastTo(p, typeof(ScriptPlayable)).GetType().Name +
                          " " + Outcome.Of(() => Playables.CastTo(p, typeof(OtherPlayable)).ToString());
            Playable stale = WithVersion(p, Version(p) + 1);
            seen += " stale=" + (Playables.CastTo(stale, typeof(ScriptPlayable)) == null) + "," + (Playables.GetTypeOf(stale) == null);
            p.Destroy();
            return seen + " " + p.IsValid() + " " + Outcome.Of(() => Playables.GetTypeOf(new Playable()).ToString());
        }

        public static string Disconnect(Playable mixer, int index) { return Outcome.OfAction(() => Playables.Disconnect(mixer, index)); }

        public static string Player(DirectorPlayer player, Playable p)
        {
            // The native call itself, so a null player reaches native code.
            System.Reflection.MethodInfo play = typeof(DirectorPlayer).GetMethod("INTERNAL_CALL_PlayStructInternal",
                System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static);
            return Outcome.OfAction(() => {
                try
                {
                    play.Invoke(null, new object[] {player, p});
                }
                catch (System.Reflection.TargetInvocationException e)
                {
                    throw e.InnerException;
                }
            });
        }
    }
}
