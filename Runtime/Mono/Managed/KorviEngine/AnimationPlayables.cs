// Animation nodes of a playable graph as scripts make them: a controller,
// a mixer, a layer mixer and one clip. Each holds the handle of its engine
// node; the engine checks the handle on every call (a stale handle or one
// of another kind raises).
namespace KorviEngine.Experimental.Director
{
    public partial struct AnimatorControllerPlayable
    {
        public static AnimatorControllerPlayable Create(RuntimeAnimatorController controller)
        {
            AnimatorControllerPlayable playable = new AnimatorControllerPlayable();
            InternalCreate(controller, ref playable.handle);
            return playable;
        }
        public Playable playable { get { return handle; } }
        public void Destroy() { handle.Destroy(); }

        public RuntimeAnimatorController animatorController { get { return GetAnimatorControllerInternal(ref handle); } }
        public int layerCount { get { return GetLayerCountInternal(ref handle); } }
        public string GetLayerName(int layerIndex) { return GetLayerNameInternal(ref handle, layerIndex); }
        public int GetLayerIndex(string layerName) { return GetLayerIndexInternal(ref handle, layerName); }
        public float GetLayerWeight(int layerIndex) { return GetLayerWeightInternal(ref handle, layerIndex); }
        public void SetLayerWeight(int layerIndex, float weight) { SetLayerWeightInternal(ref handle, layerIndex, weight); }
        public AnimatorStateInfo GetCurrentAnimatorStateInfo(int layerIndex) { return GetCurrentAnimatorStateInfoInternal(ref handle, layerIndex); }
        public AnimatorStateInfo GetNextAnimatorStateInfo(int layerIndex) { return GetNextAnimatorStateInfoInternal(ref handle, layerIndex); }
        public AnimatorTransitionInfo GetAnimatorTransitionInfo(int layerIndex) { return GetAnimatorTransitionInfoInternal(ref handle, layerIndex); }
        public AnimatorClipInfo[] GetCurrentAnimatorClipInfo(int layerIndex) { return GetCurrentAnimatorClipInfoInternal(ref handle, layerIndex); }
        public AnimatorClipInfo[] GetNextAnimatorClipInfo(int layerIndex) { return GetNextAnimatorClipInfoInternal(ref handle, layerIndex); }
        public string ResolveHash(int hash) { return ResolveHashInternal(ref handle, hash); }
        public bool IsInTransition(int layerIndex) { return IsInTransitionInternal(ref handle, layerIndex); }
        public int parameterCount { get { return GetParameterCountInternal(ref handle); } }
        public AnimatorControllerParameter[] parameters { get { return GetParametersArrayInternal(ref handle); } }
        public void CrossFadeInFixedTime(int stateNameHash, float transitionDuration, int layer, float fixedTime)
        {
            CrossFadeInFixedTimeInternal(ref handle, stateNameHash, transitionDuration, layer, fixedTime);
        }
        public void CrossFadeInFixedTime(string stateName, float transitionDuration) { CrossFadeInFixedTime(StringToHash(stateName), transitionDuration, -1, 0.0f); }
        public void CrossFade(int stateNameHash, float transitionDuration, int layer, float normalizedTime)
        {
            CrossFadeInternal(ref handle, stateNameHash, transitionDuration, layer, normalizedTime);
        }
        public void CrossFade(string stateName, float transitionDuration) { CrossFade(StringToHash(stateName), transitionDuration, -1, float.NegativeInfinity); }
        public void PlayInFixedTime(int stateNameHash, int layer, float fixedTime) { PlayInFixedTimeInternal(ref handle, stateNameHash, layer, fixedTime); }
        public void PlayInFixedTime(string stateName) { PlayInFixedTime(StringToHash(stateName), -1, float.NegativeInfinity); }
        public void Play(int stateNameHash, int layer, float normalizedTime) { PlayInternal(ref handle, stateNameHash, layer, normalizedTime); }
        public void Play(string stateName) { Play(StringToHash(stateName), -1, float.NegativeInfinity); }
        public bool HasState(int layerIndex, int stateID) { return HasStateInternal(ref handle, layerIndex, stateID); }

        public void SetFloat(string name, float value) { SetFloatString(ref handle, name, value); }
        public void SetFloat(int id, float value) { SetFloatID(ref handle, id, value); }
        public float GetFloat(string name) { return GetFloatString(ref handle, name); }
        public float GetFloat(int id) { return GetFloatID(ref handle, id); }
        public void SetBool(string name, bool value) { SetBoolString(ref handle, name, value); }
        public void SetBool(int id, bool value) { SetBoolID(ref handle, id, value); }
        public bool GetBool(string name) { return GetBoolString(ref handle, name); }
        public bool GetBool(int id) { return GetBoolID(ref handle, id); }
        public void SetInteger(string name, int value) { SetIntegerString(ref handle, name, value); }
        public void SetInteger(int id, int value) { SetIntegerID(ref handle, id, value); }
        public int GetInteger(string name) { return GetIntegerString(ref handle, name); }
        public int GetInteger(int id) { return GetIntegerID(ref handle, id); }
        public void SetTrigger(string name) { SetTriggerString(ref handle, name); }
        public void SetTrigger(int id) { SetTriggerID(ref handle, id); }
        public void ResetTrigger(string name) { ResetTriggerString(ref handle, name); }
        public void ResetTrigger(int id) { ResetTriggerID(ref handle, id); }
        public bool IsParameterControlledByCurve(string name) { return IsParameterControlledByCurveString(ref handle, name); }
        public bool IsParameterControlledByCurve(int id) { return IsParameterControlledByCurveID(ref handle, id); }
    }

    // Blends its inputs by their weights.
    public partial struct AnimationMixerPlayable
    {
        internal Playable handle;

        public static AnimationMixerPlayable Create()
        {
            AnimationMixerPlayable playable = new AnimationMixerPlayable();
            InternalCreate(ref playable.handle);
            return playable;
        }
        public Playable playable { get { return handle; } }
    }

    // Stacks its inputs as layers.
    public partial struct AnimationLayerMixerPlayable
    {
        internal Playable handle;

        public static AnimationLayerMixerPlayable Create()
        {
            AnimationLayerMixerPlayable playable = new AnimationLayerMixerPlayable();
            InternalCreate(ref playable.handle);
            return playable;
        }
        public Playable playable { get { return handle; } }
    }

    // Plays one clip.
    public partial struct AnimationClipPlayable
    {
        internal Playable handle;

        public static AnimationClipPlayable Create(AnimationClip clip)
        {
            AnimationClipPlayable playable = new AnimationClipPlayable();
            InternalCreate(clip, ref playable.handle);
            return playable;
        }
        public Playable playable { get { return handle; } }
        public AnimationClip clip { get { return GetAnimationClip(ref handle); } }
        public float speed { get { return GetSpeed(ref handle); } set { SetSpeed(ref handle, value); } }
        public bool applyFootIK { get { return GetApplyFootIK(ref handle); } set { SetApplyFootIK(ref handle, value); } }
        public bool removeStartOffset { get { return GetRemoveStartOffset(ref handle); } set { SetRemoveStartOffset(ref handle, value); } }
    }
}
