// Animation values and behaviours that the engine reads or creates.
using System.Runtime.InteropServices;

namespace KorviEngine
{
    // One key of an animation curve, as the native curve stores it.
    [StructLayout(LayoutKind.Sequential)]
    public struct Keyframe
    {
        float m_Time;
        float m_Value;
        float m_InTangent;
        float m_OutTangent;

        public Keyframe(float time, float value) { m_Time = time; m_Value = value; m_InTangent = 0; m_OutTangent = 0; }

        public Keyframe(float time, float value, float inTangent, float outTangent)
        {
            m_Time = time;
            m_Value = value;
            m_InTangent = inTangent;
            m_OutTangent = outTangent;
        }

        public float time { get { return m_Time; } set { m_Time = value; } }
        public float value { get { return m_Value; } set { m_Value = value; } }
        public float inTangent { get { return m_InTangent; } set { m_InTangent = value; } }
        public float outTangent { get { return m_OutTangent; } set { m_OutTangent = value; } }
    }

    // A script asset attached to a state of an animator's state machine.
    public abstract class StateMachineBehaviour : ScriptableObject {}

    // A state as a controller reports it (nine words, as the engine writes them).
    [StructLayout(LayoutKind.Sequential)]
    public struct AnimatorStateInfo
    {
        internal int m_Name;
        internal int m_Path;
        internal int m_FullPath;
        internal float m_NormalizedTime;
        internal float m_Length;
        internal float m_Speed;
        internal float m_SpeedMultiplier;
        internal int m_Tag;
        internal int m_Loop;

        public int fullPathHash { get { return m_FullPath; } }
        public int shortNameHash { get { return m_Name; } }
        public float normalizedTime { get { return m_NormalizedTime; } }
        public float length { get { return m_Length; } }
        public float speed { get { return m_Speed; } }
        public float speedMultiplier { get { return m_SpeedMultiplier; } }
        public int tagHash { get { return m_Tag; } }
        public bool loop { get { return m_Loop != 0; } }
    }

    // The transition a layer is in.
    [StructLayout(LayoutKind.Sequential)]
    public struct AnimatorTransitionInfo
    {
        internal int m_FullPath;
        internal int m_UserName;
        internal int m_Name;
        internal float m_NormalizedTime;
        internal bool m_AnyState;
        internal int m_TransitionType;

        public int fullPathHash { get { return m_FullPath; } }
        public int nameHash { get { return m_Name; } }
        public int userNameHash { get { return m_UserName; } }
        public float normalizedTime { get { return m_NormalizedTime; } }
        public bool anyState { get { return m_AnyState; } }
    }

    // A clip a layer plays, with its weight.
    [StructLayout(LayoutKind.Sequential)]
    public partial struct AnimatorClipInfo
    {
        internal int m_ClipInstanceID;
        internal float m_Weight;

        public float weight { get { return m_Weight; } }
    }

    public enum AnimatorControllerParameterType
    {
        Float = 1,
        Int = 3,
        Bool = 4,
        Trigger = 9
    }

    // One parameter of a controller: the engine fills the fields by name.
    [StructLayout(LayoutKind.Sequential)]
    public class AnimatorControllerParameter
    {
        internal string m_Name = "";
        internal AnimatorControllerParameterType m_Type;
        internal float m_DefaultFloat;
        internal int m_DefaultInt;
        internal bool m_DefaultBool;

        public string name { get { return m_Name; } }
        public AnimatorControllerParameterType type { get { return m_Type; } set { m_Type = value; } }
        public float defaultFloat { get { return m_DefaultFloat; } set { m_DefaultFloat = value; } }
        public int defaultInt { get { return m_DefaultInt; } set { m_DefaultInt = value; } }
        public bool defaultBool { get { return m_DefaultBool; } set { m_DefaultBool = value; } }
    }

    // A timed call into the animated game object's scripts, as a clip
    // stores it; the engine fills the fields by name when it passes one to
    // a handler and reads them back when scripts add events.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class AnimationEvent
    {
        internal float m_Time;
        internal string m_FunctionName = "";
        internal string m_StringParameter = "";
        internal Object m_ObjectReferenceParameter;
        internal float m_FloatParameter;
        internal int m_IntParameter;
        internal int m_MessageOptions;
        // 1 fired by a legacy animation state, 2 by an animator, 0 neither.
        internal int m_Source;
        // The legacy state, or the animator's state and clip, that fired it.
        internal AnimationState m_AnimationState;
        internal AnimatorStateInfo m_AnimatorStateInfo;
        internal AnimatorClipInfo m_AnimatorClipInfo;

        public AnimationEvent() {}

        public float time { get { return m_Time; } set { m_Time = value; } }
        public string functionName { get { return m_FunctionName; } set { m_FunctionName = value; } }
        public string stringParameter { get { return m_StringParameter; } set { m_StringParameter = value; } }
        public Object objectReferenceParameter { get { return m_ObjectReferenceParameter; } set { m_ObjectReferenceParameter = value; } }
        public float floatParameter { get { return m_FloatParameter; } set { m_FloatParameter = value; } }
        public int intParameter { get { return m_IntParameter; } set { m_IntParameter = value; } }
        public int messageOptions { get { return m_MessageOptions; } set { m_MessageOptions = value; } }
        public bool isFiredByLegacy { get { return m_Source == 1; } }
        public bool isFiredByAnimator { get { return m_Source == 2; } }
        public AnimationState animationState { get { return m_AnimationState; } }
        public AnimatorStateInfo animatorStateInfo { get { return m_AnimatorStateInfo; } }
        public AnimatorClipInfo animatorClipInfo { get { return m_AnimatorClipInfo; } }
    }

    // What an animator state can play, and the keyframed clip: loaded as
    // assets (Resources.Load) and handed to the animation components.
    public partial class Motion : Object {}
    public sealed partial class AnimationClip : Motion
    {
        public AnimationClip() { Internal_CreateAnimationClip(this); }

        public void EnsureQuaternionContinuity() { INTERNAL_CALL_EnsureQuaternionContinuity(); }
        public void ClearCurves() { INTERNAL_CALL_ClearCurves(); }
        public void AddEvent(AnimationEvent evt) { AddEventInternal(evt); }

        // A copy of the clip's events (new objects each read); a set
        // replaces them all, null removing them.
        public AnimationEvent[] events { get { return GetEventsInternal(); } set { SetEventsInternal(value); } }
    }

    // A character's skeleton for animation, and the controllers an animator
    // runs: loaded as assets and handed to the animation components.
    public sealed partial class Avatar : Object
    {
        public Quaternion GetPreRotation(int humanId) { Quaternion q; INTERNAL_CALL_GetPreRotation(humanId, out q); return q; }
        public Quaternion GetPostRotation(int humanId) { Quaternion q; INTERNAL_CALL_GetPostRotation(humanId, out q); return q; }
        public Quaternion GetZYPostQ(int humanId, Quaternion parentQ, Quaternion q)
        {
            Quaternion r;
            INTERNAL_CALL_GetZYPostQ(humanId, ref parentQ, ref q, out r);
            return r;
        }
        public Quaternion GetZYRoll(int humanId, Vector3 uvw) { Quaternion q; INTERNAL_CALL_GetZYRoll(humanId, ref uvw, out q); return q; }
        public Vector3 GetLimitSign(int humanId) { Vector3 v; INTERNAL_CALL_GetLimitSign(humanId, out v); return v; }
    }
    // The humanoid body: 54 bones and 92 muscles in one numbering.
    public sealed partial class HumanTrait {}
    // Strips a character's bone transforms and rebuilds them.
    public partial class AnimatorUtility {}
    public sealed partial class AnimatorController : RuntimeAnimatorController {}

    // How a queued clip waits: until the layer's other states end, or not at all.
    public enum QueueMode { CompleteOthers = 0, PlayNow = 2 }
    // Which states a play stops: those of the clip's layer, or every one.
    public enum PlayMode { StopSameLayer = 0, StopAll = 4 }

    // How a legacy state mixes with the states of lower layers.
    public enum AnimationBlendMode { Blend = 0, Additive = 1 }
    // When a legacy Animation component animates.
    public enum AnimationCullingType { AlwaysAnimate = 0, BasedOnRenderers = 1, BasedOnClipBounds = 2, BasedOnUserBounds = 3 }

    // The legacy key-frame animation component; enumerating it gives its states.
    public sealed partial class Animation : Behaviour, System.Collections.IEnumerable
    {
        // The state of the clip of that name, null for none.
        public AnimationState this[string name] { get { return GetState(name); } }

        public void Stop() { INTERNAL_CALL_Stop(); }
        public void Stop(string name) { Internal_StopByName(name); }
        public void Rewind() { INTERNAL_CALL_Rewind(); }
        public void Rewind(string name) { Internal_RewindByName(name); }
        public void Sample() { INTERNAL_CALL_Sample(); }
        public void SyncLayer(int layer) { INTERNAL_CALL_SyncLayer(layer); }

        public bool Play() { return PlayDefaultAnimation(PlayMode.StopSameLayer); }
        public bool Play(PlayMode mode) { return PlayDefaultAnimation(mode); }
        public bool Play(string animation) { return Play(animation, PlayMode.StopSameLayer); }
        public void CrossFade(string animation) { CrossFade(animation, 0.3f, PlayMode.StopSameLayer); }
        public void CrossFade(string animation, float fadeLength) { CrossFade(animation, fadeLength, PlayMode.StopSameLayer); }
        public void Blend(string animation) { Blend(animation, 1.0f, 0.3f); }
        public void Blend(string animation, float targetWeight) { Blend(animation, targetWeight, 0.3f); }

        public void AddClip(AnimationClip clip, string newName) { AddClip(clip, newName, int.MinValue, int.MaxValue, false); }
        public void AddClip(AnimationClip clip, string newName, int firstFrame, int lastFrame) { AddClip(clip, newName, firstFrame, lastFrame, false); }
        public void RemoveClip(string clipName) { RemoveClip2(clipName); }

        public System.Collections.IEnumerator GetEnumerator() { return new Enumerator(this); }

        sealed class Enumerator : System.Collections.IEnumerator
        {
            readonly Animation m_Outer;
            int m_CurrentIndex = -1;

            internal Enumerator(Animation outer) { m_Outer = outer; }
            public object Current { get { return m_Outer.GetStateAtIndex(m_CurrentIndex); } }
            public bool MoveNext() { return ++m_CurrentIndex < m_Outer.GetStateCount(); }
            public void Reset() { m_CurrentIndex = -1; }
        }

        public AnimationState PlayQueued(string animation) { return PlayQueued(animation, QueueMode.CompleteOthers, PlayMode.StopSameLayer); }
        public AnimationState PlayQueued(string animation, QueueMode queue) { return PlayQueued(animation, queue, PlayMode.StopSameLayer); }
        public AnimationState CrossFadeQueued(string animation) { return CrossFadeQueued(animation, 0.3f, QueueMode.CompleteOthers, PlayMode.StopSameLayer); }
        public AnimationState CrossFadeQueued(string animation, float fadeLength) { return CrossFadeQueued(animation, fadeLength, QueueMode.CompleteOthers, PlayMode.StopSameLayer); }
        public AnimationState CrossFadeQueued(string animation, float fadeLength, QueueMode queue) { return CrossFadeQueued(animation, fadeLength, queue, PlayMode.StopSameLayer); }
    }

    // An engine value a script holds without it being an engine object: the
    // first field points at the native value, 0 once the value is gone (its
    // members then raise NullReferenceException).
    [StructLayout(LayoutKind.Sequential)]
    public class TrackedReference
    {
        internal System.IntPtr m_Ptr;

        protected TrackedReference() {}

        public static bool operator==(TrackedReference x, TrackedReference y)
        {
            object xo = x, yo = y;
            if (yo == null && xo == null)
                return true;
            if (yo == null)
                return x.m_Ptr == System.IntPtr.Zero;
            if (xo == null)
                return y.m_Ptr == System.IntPtr.Zero;
            return x.m_Ptr == y.m_Ptr;
        }

        public static bool operator!=(TrackedReference x, TrackedReference y) { return !(x == y); }

        public override bool Equals(object o) { return (o as TrackedReference) == this; }
        public override int GetHashCode() { return (int)m_Ptr; }

        public static implicit operator bool(TrackedReference exists) { return exists != null; }
    }

    // One clip's playback state inside a legacy Animation component.
    public sealed partial class AnimationState : TrackedReference
    {
        public void AddMixingTransform(Transform mix) { AddMixingTransform(mix, true); }
    }

    // What animators run: a controller asset.
    public partial class RuntimeAnimatorController : Object {}

    // Another controller's state machines with some of its clips replaced;
    // clips are found by their original's name.
    public sealed partial class AnimatorOverrideController : RuntimeAnimatorController
    {
        public AnimatorOverrideController() { Internal_CreateAnimationSet(this); }

        public AnimationClip this[string name]
        {
            get { return Internal_GetClipByName(name, true); }
            set { Internal_SetClipByName(name, value); }
        }

        public AnimationClip this[AnimationClip clip]
        {
            get { return Internal_GetClip(clip, true); }
            set { Internal_SetClip(clip, value, true); }
        }

        // Each original clip with what plays in its place (null: the original).
        public AnimationClipPair[] clips
        {
            get
            {
                AnimationClip[] originals = GetOriginalClips();
                AnimationClip[] overrides = GetOverrideClips();
                AnimationClipPair[] pairs = new AnimationClipPair[originals.Length];
                for (int i = 0; i < originals.Length; i++)
                {
                    pairs[i] = new AnimationClipPair();
                    pairs[i].originalClip = originals[i];
                    pairs[i].overrideClip = i < overrides.Length && overrides[i] != originals[i] ? overrides[i] : null;
                }
                return pairs;
            }
            set
            {
                for (int i = 0; i < value.Length; i++)
                    Internal_SetClip(value[i].originalClip, value[i].overrideClip, false);
                Internal_SetDirty();
            }
        }
    }

    // One original clip of an override controller and its replacement.
    [System.Serializable]
    public sealed class AnimationClipPair
    {
        public AnimationClip originalClip;
        public AnimationClip overrideClip;
    }
}
