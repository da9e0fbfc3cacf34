// Script playables for the director's tests: one overriding all five
// callbacks (each journaled with the playable's name and what it was given),
// a class overriding none, a generic class over the first, one that destroys
// its first input when its play state changes, and a value type shaped like
// a handle.
using System;
using KorviEngine.Experimental.Director;

namespace Korvi.Tests
{
    public class AllCallbacksPlayable : ScriptPlayable
    {
        public string name = "?";
        public override void PrepareFrame(FrameData info)
        {
            Journal.Add(name, "PrepareFrame(" + info.frameId + "," + info.time + "," + info.lastTime + "," + info.timeScale + ")");
        }
        public override void ProcessFrame(FrameData info, object playerData)
        {
            Journal.Add(name, "ProcessFrame(" + info.frameId + "," + (playerData == null ? "null" : playerData.ToString()) + ")");
        }
        public override void OnSetTime(float localTime) { Journal.Add(name, "OnSetTime(" + localTime + ")"); }
        public override void OnSetPlayState(PlayState newState) { Journal.Add(name, "OnSetPlayState(" + newState + ")"); }
        public override void OnDestroy() { Journal.Add(name, "OnDestroy"); }
    }

    public class NoCallbacksPlayable
    {
        public void Unrelated() {}
    }

    public class GenericCallbacksPlayable<T> : AllCallbacksPlayable {}

    // Destroys its first input from inside the play-state walk.
    public class DestroyingPlayable : AllCallbacksPlayable
    {
        public override void OnSetPlayState(PlayState newState)
        {
            base.OnSetPlayState(newState);
            Playable input = playable.GetInput(0);
            if (input.IsValid())
                input.Destroy();
        }
    }

    public struct HandleShaped
    {
        internal IntPtr m_Node;
        internal int m_Version;
    }

    public static class DirectorScripts
    {
        public static Playable Make(string kind, string name)
        {
            AllCallbacksPlayable made = kind == "destroying" ? Playable.Create<DestroyingPlayable>() : Playable.Create<AllCallbacksPlayable>();
            made.name = name;
            return made.playable;
        }
        public static Type NoCallbacks() { return typeof(NoCallbacksPlayable); }
        public static Type AllCallbacks() { return typeof(AllCallbacksPlayable); }
        public static Type Generic() { return typeof(GenericCallbacksPlayable<int>); }
        public static Type Base() { return typeof(ScriptPlayable); }
        public static Type Shaped() { return typeof(HandleShaped); }
        public static string NameOf(object playable) { return ((AllCallbacksPlayable)playable).name + "," + ((AllCallbacksPlayable)playable).playable.IsValid(); }
    }
}
