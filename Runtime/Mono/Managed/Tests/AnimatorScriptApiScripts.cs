// The Animator and animation-playable script API as game scripts use it:
// name hashing, parameters by name and by hash, layers, states and
// transitions, the recorder and settings, behaviours, and playables made,
// checked and destroyed. Each answer becomes one line of text the native
// tests compare (AnimatorScriptApiTests.cpp).
using System;
using KorviEngine;
using KorviEngine.Experimental.Director;

namespace Korvi.Tests
{
    public class NoSuchBehaviour : StateMachineBehaviour {}

    public static class AnimatorText
    {
        static string F(float v) { return (v + 0f).ToString("0.###"); }

        static string State(AnimatorStateInfo s)
        {
            return s.shortNameHash + "," + s.fullPathHash + "," + F(s.normalizedTime) + "," + F(s.length) + "," + F(s.speed) + "," + F(s.speedMultiplier) + "," + s.tagHash + "," + s.loop;
        }

        static string Transition(AnimatorTransitionInfo t)
        {
            return t.fullPathHash + "," + t.nameHash + "," + t.userNameHash + "," + F(t.normalizedTime) + "," + t.anyState;
        }

        public static string Hashes()
        {
            return Animator.StringToHash(null) + " " + Animator.StringToHash("") + " " + Animator.StringToHash("Sway") + " " +
                   Animator.StringToHash("Base Layer.Sway") + " " + Animator.StringToHash("Dänce ☃") + " " +
                   AnimatorControllerPlayable.StringToHash("Sway");
        }

        public static string Parameters(Animator animator)
        {
            animator.SetFloat("Speed", 2.5f);
            string byName = F(animator.GetFloat("Speed")) + "," + F(animator.GetFloat(Animator.StringToHash("Speed")));
            animator.SetFloat(Animator.StringToHash("Speed"), 0.75f);
            animator.SetInteger("Count", 7);
            animator.SetBool("Flag", true);
            animator.SetTrigger("Go");
            bool trigger = animator.GetBool("Go");
            animator.ResetTrigger("Go");
            string values = byName + " " + F(animator.GetFloat("Speed")) + " " + animator.GetInteger("Count") + " " + animator.GetBool("Flag") + " " +
                            trigger + "," + animator.GetBool("Go");
            // Misuse returns the cleared value and raises nothing.
            animator.SetFloat("Missing", 1.0f);
            animator.SetTrigger("Speed");
            animator.SetInteger(12345, 3);
            string missing = F(animator.GetFloat("Missing")) + "," + animator.GetBool("Missing") + "," + animator.GetInteger(12345) + "," +
                             animator.GetInteger("Speed") + "," + F(animator.GetFloat(null));
            string curve = animator.IsParameterControlledByCurve("Value") + "," + animator.IsParameterControlledByCurve("Speed") + "," +
                           animator.IsParameterControlledByCurve("Missing") + "," + animator.IsParameterControlledByCurve(Animator.StringToHash("Value"));
            animator.SetFloat("Speed", 4.0f, 0.0f, 0.1f);
            string damp = F(animator.GetFloat("Speed"));
            return values + " missing=" + missing + " curve=" + curve + " damp=" + damp;
        }

        public static string ParameterList(Animator animator)
        {
            AnimatorControllerParameter[] first = animator.parameters;
            AnimatorControllerParameter[] second = animator.parameters;
            string names = "";
            foreach (AnimatorControllerParameter p in first)
                names += p.name + ":" + (int)p.type + ":" + F(p.defaultFloat) + ":" + p.defaultInt + ":" + p.defaultBool + " ";
            first[0].defaultFloat = 99.0f;
            bool fresh = !ReferenceEquals(first, second) && !ReferenceEquals(first[0], second[0]);
            GC.Collect();
            return names + "count=" + animator.parameterCount + " fresh=" + fresh + " kept=" + F(animator.parameters[0].defaultFloat);
        }

        public static string Layers(Animator animator)
        {
            string before = animator.layerCount + "," + animator.GetLayerName(0) + "," + animator.GetLayerIndex("Base") + "," + animator.GetLayerIndex("Nope") + "," +
                            animator.GetLayerIndex(null) + "," + F(animator.GetLayerWeight(0));
            animator.SetLayerWeight(0, 0.5f);
            return before + " " + F(animator.GetLayerWeight(0)) + " name=" + animator.GetLayerName(9) + "|" + animator.ResolveHash(Animator.StringToHash("Speed")) + "|" +
                   animator.ResolveHash(42);
        }

        public static string States(Animator animator, AnimationClip clipA)
        {
            int a = Animator.StringToHash("A"), b = Animator.StringToHash("B");
            animator.Update(0.0f);
            AnimatorClipInfo[] clips = animator.GetCurrentAnimatorClipInfo(0);
            string clipInfo = clips.Length + "," + (clips.Length > 0 && clips[0].clip == clipA) + "," + (clips.Length > 0 ? F(clips[0].weight) : "-") + "," +
                              animator.GetNextAnimatorClipInfo(0).Length + "," + animator.GetCurrentAnimatorClipInfo(7).Length;
            string start = (animator.GetCurrentAnimatorStateInfo(0).shortNameHash == a) + " next=" + State(animator.GetNextAnimatorStateInfo(0)) + " bad=" +
                           State(animator.GetCurrentAnimatorStateInfo(5)) + " t=" + Transition(animator.GetAnimatorTransitionInfo(0)) + " has=" +
                           animator.HasState(0, b) + "," + animator.HasState(0, 77) + "," + animator.HasState(3, b);
            animator.Play(b, 0, 0.5f);
            animator.Update(0.0f);
            AnimatorStateInfo played = animator.GetCurrentAnimatorStateInfo(0);
            string play = (played.shortNameHash == b) + "," + F(played.normalizedTime);
            animator.CrossFade(a, 0.25f, 0, 0.0f);
            animator.Update(0.1f);
            animator.Update(0.05f);
            string fade = animator.IsInTransition(0) + "," + (animator.GetNextAnimatorStateInfo(0).shortNameHash == a) + "," +
                          (animator.GetAnimatorTransitionInfo(0).normalizedTime > 0.0f);
            animator.Play("B", 0, 0.0f);
            animator.Update(0.0f);
            string byName = (animator.GetCurrentAnimatorStateInfo(0).shortNameHash == b) + "";
            return "clips=" + clipInfo + " start=" + start + " play=" + play + " fade=" + fade + " byName=" + byName;
        }

        public static string WithoutController(Animator animator)
        {
            return animator.layerCount + "," + F(animator.GetLayerWeight(0)) + "," + animator.GetLayerIndex("Base") + "," + animator.GetCurrentAnimatorClipInfo(0).Length + "," +
                   animator.parameters.Length + "," + animator.parameterCount + "," + State(animator.GetCurrentAnimatorStateInfo(0)) + "," + F(animator.GetFloat("Speed")) +
                   "," + animator.ResolveHash(1) + "|";
        }

        public static string Destroyed(Animator animator)
        {
            return Outcome.OfAction(() => animator.SetFloat("Speed", 1.0f)) + " | " + Outcome.Of(() => animator.GetCurrentAnimatorStateInfo(0).shortNameHash + "") + " | " +
                   Outcome.OfAction(() => { animator.recorderStartTime = 2.0f; animator.recorderStopTime = 3.0f; }) + " | " +
                   Outcome.Of(() => F(animator.recorderStartTime)) + " | " + Outcome.Of(() => animator.IsControlled(null) + "") + " | " +
                   Outcome.OfAction(() => animator.SetLookAtWeight(0.5f, 1.0f, 0.4f, 0.0f, 0.7f)) + " | " + Animator.StringToHash("");
        }

        public static string Settings(Animator animator, Transform other)
        {
            animator.speed = 0.5f;
            animator.fireEvents = false;
            animator.logWarnings = false;
            animator.applyRootMotion = true;
            animator.updateMode = AnimatorUpdateMode.UnscaledTime;
            animator.cullingMode = AnimatorCullingMode.CullCompletely;
            animator.recorderStartTime = 4.0f;
            string values = F(animator.speed) + "," + animator.fireEvents + "," + animator.logWarnings + "," + animator.applyRootMotion + "," + animator.updateMode + "," +
                            animator.cullingMode + "," + animator.recorderMode + "," + F(animator.recorderStartTime) + "," + F(animator.playbackTime);
            string queries = animator.isHuman + "," + animator.isInitialized + "," + animator.hasTransformHierarchy + "," + animator.IsControlled(other) + "," +
                             animator.IsBoneTransform(null) + "," + (animator.GetBoneTransform(HumanBodyBones.Hips) == null) + "," + animator.isMatchingTarget + "," +
                             F(animator.GetIKPositionWeight(AvatarIKGoal.LeftHand)) + "," + F(animator.GetIKPositionWeight((AvatarIKGoal)9)) + "," + animator.isInIKPass;
            animator.stabilizeFeet = true;
            animator.layersAffectMassCenter = true;
            animator.feetPivotActive = 0.25f;
            animator.rootPosition = new Vector3(1, 2, 3);
            animator.bodyPosition = new Vector3(1, 2, 3);
            queries += " set=" + animator.stabilizeFeet + "," + animator.layersAffectMassCenter + "," + F(animator.feetPivotActive) + "," + F(animator.pivotWeight) + "," +
                       F(animator.rootPosition.x) + "," + F(animator.bodyPosition.x) + "," + F(animator.rootRotation.w) + "," + animator.isRootPositionOrRotationControlledByCurves;
            animator.SetIKPositionWeight((AvatarIKGoal)(-1), 1.0f);
            animator.SetLookAtWeight(0.5f, 1.0f, 0.4f, 0.0f, 0.7f);
            string behaviours = Outcome.Of(() => animator.GetBehaviours<NoSuchBehaviour>().Length + "") + "," + Outcome.Of(() => (animator.GetBehaviour<NoSuchBehaviour>() == null) + "") +
                                "," + Outcome.Of(() => CallGetBehaviours(animator, null));
            RuntimeAnimatorController controller = animator.runtimeAnimatorController;
            animator.runtimeAnimatorController = null;
            string slots = (controller != null) + "," + (animator.runtimeAnimatorController == null) + "," + animator.isInitialized + "," + (animator.avatar == null);
            animator.avatar = null;
            animator.runtimeAnimatorController = controller;
            slots += "," + (animator.runtimeAnimatorController == controller) + "," + (animator.GetStats().Length > 0);
            AnimationClip[] clips = controller.animationClips;
            slots += " clips=" + clips.Length + "," + clips[0].name + "," + clips[1].name + "," + !ReferenceEquals(clips, controller.animationClips);
            return values + " " + queries + " behaviours=" + behaviours + " slots=" + slots;
        }

        // The behaviours of a class, read back after collections forced
        // while the array is the only reference to them.
        public static string Behaviours(Animator animator) { return Outcome.Of(() => BehavioursOf(animator)); }

        static string BehavioursOf(Animator animator)
        {
            StepBehaviour[] steps = animator.GetBehaviours<StepBehaviour>();
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
            var distinct = new System.Collections.Generic.HashSet<StepBehaviour>();
            int live = 0;
            foreach (StepBehaviour step in steps)
            {
                if (step != null && step.GetType() == typeof(StepBehaviour))
                    live++;
                distinct.Add(step);
            }
            return "steps=" + steps.Length + " distinct=" + distinct.Count + " live=" + live + " turns=" + animator.GetBehaviours<TurnBehaviour>().Length +
                   " first=" + (animator.GetBehaviour<StepBehaviour>() == steps[0]);
        }

        static string CallGetBehaviours(Animator animator, Type type)
        {
            System.Reflection.MethodInfo method = typeof(Animator).GetMethod("GetBehaviours", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance, null,
                                                                             new Type[] { typeof(Type) }, null);
            try
            {
                return method.Invoke(animator, new object[] { type }) + "";
            }
            catch (System.Reflection.TargetInvocationException e)
            {
                return Outcome.Describe(e.InnerException);
            }
        }

        public static string LookAt(Animator animator)
        {
            return Outcome.OfAction(() => animator.SetLookAtWeight(0.5f, 1.0f, 0.4f, 0.0f, 0.7f));
        }

        public static string ClipFromInstanceID(int clipID, int otherID)
        {
            return (AnimatorClipInfoProbe.Clip(clipID) != null) + "," + (AnimatorClipInfoProbe.Clip(otherID) == null) + "," + (AnimatorClipInfoProbe.Clip(0) == null) + "," +
                   (AnimatorClipInfoProbe.Clip(987654) == null);
        }

        // The clip record of a given instance ID, made through reflection as the engine fills it.
        static class AnimatorClipInfoProbe
        {
            public static AnimationClip Clip(int instanceID)
            {
                object info = new AnimatorClipInfo();
                typeof(AnimatorClipInfo).GetField("m_ClipInstanceID", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).SetValue(info, instanceID);
                return ((AnimatorClipInfo)info).clip;
            }
        }

        // A copy of the struct with one internal field set, as a script could through reflection.
        static object With(object boxed, string field, object value)
        {
            boxed.GetType().GetField(field, System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).SetValue(boxed, value);
            return boxed;
        }

        public static string Playables(RuntimeAnimatorController controller, AnimationClip clip)
        {
            AnimatorControllerPlayable never = new AnimatorControllerPlayable();
            string invalid = Outcome.Of(() => never.GetLayerName(0)) + " | " + Outcome.Of(() => never.GetFloat("Speed") + "");
            AnimatorControllerPlayable made = AnimatorControllerPlayable.Create(controller);
            string live = made.IsValid() + "," + (made.animatorController == controller) + "," + made.layerCount + "," + made.GetLayerName(0) + "," + made.parameterCount +
                          "," + made.parameters.Length;
            made.SetFloat("Speed", 3.0f);
            live += "," + F(made.GetFloat("Speed")) + "," + F(made.GetFloat("Missing")) + "," + made.IsParameterControlledByCurve("Value") + "," + made.HasState(0, Animator.StringToHash("B"));
            AnimationMixerPlayable mixer = AnimationMixerPlayable.Create();
            AnimatorControllerPlayable cast = (AnimatorControllerPlayable)With(new AnimatorControllerPlayable(), "handle", mixer.playable);
            string wrongKind = Outcome.Of(() => cast.GetLayerName(0)) + " | " + Outcome.Of(() => cast.GetFloat("Speed") + "") + " | " + Outcome.Of(() => cast.layerCount + "");
            AnimationClipPlayable clipPlayable = AnimationClipPlayable.Create(clip);
            clipPlayable.speed = -2.5f;
            clipPlayable.applyFootIK = false;
            clipPlayable.removeStartOffset = true;
            string clipValues = (clipPlayable.clip == clip) + "," + F(clipPlayable.speed) + "," + clipPlayable.applyFootIK + "," + clipPlayable.removeStartOffset;
            AnimationClipPlayable noClip = AnimationClipPlayable.Create(null);
            clipValues += "," + (noClip.clip == null) + "," + AnimationLayerMixerPlayable.Create().playable.IsValid();
            AnimationClipPlayable stale = clipPlayable;
            clipPlayable.playable.Destroy();
            string deleted = Outcome.Of(() => F(stale.speed)) + " | " + Outcome.Of(() => made.GetLayerName(0));
            Playable nullNode = (Playable)With(new Playable(), "m_Version", 3);
            AnimatorControllerPlayable nulled = (AnimatorControllerPlayable)With(new AnimatorControllerPlayable(), "handle", nullNode);
            string nullText = Outcome.Of(() => nulled.GetLayerIndex("Base") + "");
            made.Destroy();
            string destroyed = Outcome.Of(() => made.GetFloat("Speed") + "");
            return "invalid=" + invalid + " live=" + live + " kind=" + wrongKind + " clip=" + clipValues + " deleted=" + deleted + " null=" + nullText + " destroyed=" + destroyed;
        }
    }
}
