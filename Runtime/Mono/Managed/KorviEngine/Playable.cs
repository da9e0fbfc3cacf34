// Nodes of a playable graph as scripts hold them: a handle (the engine's
// node and the version it was made for), a mixer, script-defined playables,
// the static helpers and the component that plays a graph. The native calls
// are generated; every handle call checks the handle first.
using System;

namespace KorviEngine.Experimental.Director
{
    public enum PlayState { Paused = 0, Playing = 1 }

    public enum DirectorUpdateMode { DSPClock = 0, GameTime = 1, UnscaledGameTime = 2, Manual = 3 }

    public partial struct Playable
    {
        internal IntPtr m_Handle;
        internal int m_Version;

        public static Playable Null { get { Playable p = new Playable(); p.m_Version = 10; return p; } }

        public bool IsValid() { return INTERNAL_CALL_IsValidInternal(ref this); }
        public bool canChangeInputs { get { return INTERNAL_CALL_CanChangeInputsInternal(ref this); } }
        public bool canSetWeights { get { return INTERNAL_CALL_CanSetWeightsInternal(ref this); } }
        public bool canDestroy { get { return INTERNAL_CALL_CanDestroyInternal(ref this); } }
        public PlayState state
        {
            get { return INTERNAL_CALL_GetPlayStateInternal(ref this); }
            set { INTERNAL_CALL_SetPlayStateInternal(ref this, value); }
        }
        public double time
        {
            get { return INTERNAL_CALL_GetTimeInternal(ref this); }
            set { INTERNAL_CALL_SetTimeInternal(ref this, value); }
        }
        public double duration
        {
            get { return INTERNAL_CALL_GetDurationInternal(ref this); }
            set { INTERNAL_CALL_SetDurationInternal(ref this, value); }
        }
        public int inputCount { get { return INTERNAL_CALL_GetInputCountInternal(ref this); } }
        public int outputCount { get { return INTERNAL_CALL_GetOutputCountInternal(ref this); } }
        public Playable GetInput(int inputPort) { Playable p; INTERNAL_CALL_GetInputInternal(ref this, inputPort, out p); return p; }
        public Playable GetOutput(int outputPort) { Playable p; INTERNAL_CALL_GetOutputInternal(ref this, outputPort, out p); return p; }
        public void SetInputWeight(int inputIndex, float weight) { INTERNAL_CALL_SetInputWeightFromIndexInternal(ref this, inputIndex, weight); }
        public void SetInputWeight(Playable input, float weight) { INTERNAL_CALL_SetInputWeightInternal(ref this, ref input, weight); }
        public float GetInputWeight(int inputIndex) { return INTERNAL_CALL_GetInputWeightInternal(ref this, inputIndex); }
        public void Destroy() { Playables.InternalDestroy(ref this); }

        public static T Create<T>() where T : class, new() { return InternalCreate(typeof(T)) as T; }
    }

    // A node that blends its inputs by their weights.
    public partial struct GenericMixerPlayable
    {
        internal Playable handle;

        public static GenericMixerPlayable Create()
        {
            GenericMixerPlayable mixer = new GenericMixerPlayable();
            InternalCreate(out mixer.handle);
            return mixer;
        }
        public Playable playable { get { return handle; } }
    }

    // The frame as script playables see it in PrepareFrame and ProcessFrame.
    public struct FrameData
    {
        internal uint m_FrameID;
        internal double m_Time;
        internal double m_LastTime;
        internal float m_TimeScale;

        public int frameId { get { return (int)m_FrameID; } }
        public double time { get { return m_Time; } }
        public double lastTime { get { return m_LastTime; } }
        public float timeScale { get { return m_TimeScale; } }
    }

    // A node whose behaviour a script class defines; the engine hands it its
    // handle before the constructor runs, and calls the overridden methods
    // as the graph is prepared, processed, re-timed, paused and destroyed.
    public class ScriptPlayable
    {
        internal Playable handle;

        public virtual void PrepareFrame(FrameData info) {}
        public virtual void ProcessFrame(FrameData info, object playerData) {}
        public virtual void OnSetTime(float localTime) {}
        public virtual void OnSetPlayState(PlayState newState) {}
        public virtual void OnDestroy() {}

        internal void SetHandle(int version, IntPtr playable)
        {
            handle.m_Handle = playable;
            handle.m_Version = version;
        }
        public Playable playable { get { return handle; } }
    }

    public sealed partial class Playables
    {
        internal static void InternalDestroy(ref Playable playable) { INTERNAL_CALL_InternalDestroy(ref playable); }
        public static bool Connect(Playable source, Playable target, int sourceOutputPort, int targetInputPort)
        {
            return INTERNAL_CALL_ConnectInternal(ref source, ref target, sourceOutputPort, targetInputPort);
        }
        public static void Disconnect(Playable target, int inputPort) { INTERNAL_CALL_DisconnectInternal(ref target, inputPort); }
        public static void SetPlayableDeleteOnDisconnect(Playable target, bool value) { INTERNAL_CALL_SetPlayableDeleteOnDisconnect(ref target, value); }
        public static object CastTo(Playable playable, Type type) { return CastToInternal(type, playable.m_Handle, playable.m_Version); }
        public static Type GetTypeOf(Playable playable) { return GetTypeOfInternal(playable.m_Handle, playable.m_Version); }
    }

    public partial class DirectorPlayer : Behaviour
    {
        public void Play(Playable playable) { INTERNAL_CALL_PlayStructInternal(this, ref playable); }
    }
}

namespace KorviEngine.Experimental.Director
{
    // A node running an animator controller; behaviours that ask for it receive it as their last argument.
    public partial struct AnimatorControllerPlayable
    {
        internal Playable handle;

        public bool IsValid() { return handle.IsValid(); }
    }
}
