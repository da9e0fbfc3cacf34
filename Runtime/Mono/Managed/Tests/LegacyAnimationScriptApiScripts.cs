// Calls of the legacy Animation, AnimationState, AnimationClip and
// controller script API as game scripts make them; each returns what it saw
// as one line for the C++ test to compare.
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class LegacyAnimationText
    {
        static string F(float v) { return v.ToString("0.###", CultureInfo.InvariantCulture); }
        static string Name(Object o) { return o == null ? "null" : o.name; }

        // The component's own index access, internal to the engine's assembly.
        static AnimationState At(Animation animation, int index)
        {
            try
            {
                return (AnimationState)typeof(Animation)
                    .GetMethod("GetStateAtIndex", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance)
                    .Invoke(animation, new object[] { index });
            }
            catch (System.Reflection.TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }

        // The component's own values, plays and states; "short" (1 s) and "long" (3 s) attached, "short" the default.
        public static string Component(Animation animation)
        {
            System.Text.StringBuilder t = new System.Text.StringBuilder();
            t.Append("clip=" + Name(animation.clip) + " count=" + animation.GetClipCount());
            animation.playAutomatically = false;
            t.Append(" auto=" + animation.playAutomatically);
            animation.wrapMode = WrapMode.Loop;
            t.Append(" wrap=" + animation.wrapMode);
            t.Append(" play=" + animation.Play("long") + "," + animation.isPlaying + "," + animation.IsPlaying("long") + "," + animation.IsPlaying("short"));
            animation.Stop("long");
            t.Append(" stopped=" + animation.isPlaying);
            t.Append(" missing=" + animation.Play("missing"));
            animation.animateOnlyIfVisible = true;
            t.Append(" culling=" + animation.cullingType);
            animation.cullingType = AnimationCullingType.BasedOnClipBounds;
            t.Append("," + animation.animateOnlyIfVisible);
            animation.localBounds = new Bounds(new Vector3(1, 2, 3), new Vector3(4, 4, 4));
            Bounds b = animation.localBounds;
            t.Append(" bounds=" + F(b.center.x) + "," + F(b.extents.y));
            int count = 0;
            t.Append(" states=");
            foreach (AnimationState s in animation)
            {
                t.Append(s.name + ";");
                count++;
            }
            t.Append(" same=" + ReferenceEquals(animation["short"], At(animation, 0)));
            t.Append(" low=" + Outcome.OfAction(() => At(animation, -1)));
            t.Append(" high=" + Outcome.OfAction(() => At(animation, count)));
            animation.SyncLayer(2);
            animation.SyncLayer(2);
            animation.clip = null;
            t.Append(" default=" + animation.Play() + "," + Name(animation.clip));
            return t.ToString();
        }

        // Clips added and removed: a state held across its clip's removal answers GetRef.
        public static string Clips(Animation animation, AnimationClip extra, Transform stranger)
        {
            System.Text.StringBuilder t = new System.Text.StringBuilder();
            AnimationState held = animation["short"];
            AnimationClip first = animation.clip;
            animation.clip = extra;
            t.Append("unattached=" + animation.Play() + " ");
            animation.clip = first;
            animation.AddClip(extra, "part", 0, 30);
            t.Append("added=" + animation.GetClipCount() + "," + Name(animation["part"].clip));
            t.Append(" nullClip=" + Outcome.OfAction(() => animation.AddClip(null, "x")));
            t.Append(" nullRemove=" + Outcome.OfAction(() => animation.RemoveClip((AnimationClip)null)));
            t.Append(" nullMix=" + Outcome.OfAction(() => held.AddMixingTransform(null)));
            held.RemoveMixingTransform(stranger);
            animation.RemoveClip("short");
            t.Append(" removed=" + animation.GetClipCount() + "," + (animation["short"] == null));
            t.Append(" held=" + (held == null) + "," + Outcome.Of(() => held.name) + "," + Outcome.OfAction(() => held.time = 1));
            return t.ToString();
        }

        // A state's members on "long" (3 s).
        public static string State(Animation animation)
        {
            AnimationState s = animation["long"];
            System.Text.StringBuilder t = new System.Text.StringBuilder();
            t.Append("length=" + F(s.length) + " clip=" + Name(s.clip));
            s.time = 1.5f;
            t.Append(" normalizedTime=" + F(s.normalizedTime));
            s.normalizedTime = 1.0f / 3.0f;
            t.Append(" time=" + F(s.time));
            s.speed = 0.5f;
            t.Append(" normalizedSpeed=" + F(s.normalizedSpeed));
            s.normalizedSpeed = 2;
            t.Append(" speed=" + F(s.speed));
            s.weight = 1.5f;
            s.enabled = true;
            s.layer = 3;
            s.blendMode = AnimationBlendMode.Additive;
            s.wrapMode = WrapMode.PingPong;
            t.Append(" weight=" + F(s.weight) + " enabled=" + s.enabled + " layer=" + s.layer + " blend=" + s.blendMode + " wrap=" + s.wrapMode);
            s.name = "renamed";
            t.Append(" name=" + s.name + "," + ReferenceEquals(s, animation["renamed"]));
            return t.ToString();
        }

        public static void SetSpeed(AnimationState s, float speed) { s.speed = speed; }
        public static void SetNormalizedSpeed(AnimationState s, float speed) { s.normalizedSpeed = speed; }
        public static AnimationState StateOf(Animation animation, string name) { return animation[name]; }

        public static string Destroyed(Animation animation)
        {
            return Outcome.OfAction(() => animation.Stop()) + "," + Outcome.OfAction(() => animation.localBounds = new Bounds());
        }

        static string Describe(AnimationEvent e)
        {
            return F(e.time) + ":" + e.functionName + "(" + e.stringParameter + "," + Name(e.objectReferenceParameter) + "," + F(e.floatParameter) + "," +
                   e.intParameter + "," + e.messageOptions + ") legacy=" + e.isFiredByLegacy + " animator=" + e.isFiredByAnimator + " state=" +
                   (e.animationState == null ? "null" : e.animationState.name) + " info=" + e.animatorStateInfo.shortNameHash + "," +
                   F(e.animatorStateInfo.length) + "," + F(e.animatorClipInfo.weight);
        }

        // A script-made clip: its values, a curve sampled onto the game object, its events.
        public static string Clip(GameObject go, GameObject doomed)
        {
            System.Text.StringBuilder t = new System.Text.StringBuilder();
            AnimationClip clip = new AnimationClip();
            t.Append("made=" + (clip.GetInstanceID() != 0) + "," + clip.legacy + "," + clip.humanMotion);
            clip.legacy = true;
            clip.frameRate = 30;
            clip.SetCurve("", typeof(Transform), "localPosition.y", new AnimationCurve(new Keyframe(0, 0, 0.5f, 0.5f), new Keyframe(2, 1, 0.5f, 0.5f)));
            t.Append(" legacy=" + clip.legacy + " rate=" + F(clip.frameRate) + " length=" + F(clip.length));
            clip.SampleAnimation(go, 1);
            t.Append(" y=" + F(go.transform.localPosition.y));
            clip.wrapMode = WrapMode.Loop;
            clip.SampleAnimation(go, 3);
            t.Append(" looped=" + F(go.transform.localPosition.y) + "," + clip.wrapMode);
            clip.localBounds = new Bounds(new Vector3(1, 2, 3), new Vector3(2, 2, 2));
            t.Append(" bounds=" + F(clip.localBounds.center.z) + "," + F(clip.localBounds.extents.x));
            t.Append(" nullType=" + Outcome.OfAction(() => clip.SetCurve("", null, "x", null)));
            t.Append(" nullGo=" + Outcome.OfAction(() => clip.SampleAnimation(null, 0)));

            t.Append(" events=" + clip.events.Length);
            AnimationEvent e = new AnimationEvent();
            e.time = 0.5f;
            e.functionName = "OnHit";
            e.stringParameter = "s";
            e.objectReferenceParameter = go;
            e.floatParameter = 1.5f;
            e.intParameter = 3;
            e.messageOptions = 1;
            clip.AddEvent(e);
            AnimationEvent gone = new AnimationEvent();
            gone.time = 1;
            gone.functionName = "OnGone";
            gone.objectReferenceParameter = doomed;
            Object.DestroyImmediate(doomed);
            clip.AddEvent(gone);
            AnimationEvent[] read = clip.events;
            t.Append(" read=" + read.Length + " [" + Describe(read[0]) + "] [" + Describe(read[1]) + "] new=" + !ReferenceEquals(read[0], clip.events[0]));
            t.Append(" nullEvent=" + Outcome.OfAction(() => clip.AddEvent(null)));
            t.Append(" nullElement=" + Outcome.OfAction(() => clip.events = new AnimationEvent[] { e, null }) + "," + clip.events.Length);
            clip.events = new AnimationEvent[] { gone };
            t.Append(" replaced=" + clip.events.Length + "," + clip.events[0].functionName);
            clip.events = null;
            t.Append(" cleared=" + clip.events.Length);
            clip.AddEvent(e);
            Object.DestroyImmediate(clip);
            t.Append(" destroyed=" + Outcome.Of(() => F(clip.length)) + "," + Outcome.OfAction(() => clip.events = new AnimationEvent[] { null }) + "," +
                     Outcome.OfAction(() => clip.events = new AnimationEvent[0]));
            return t.ToString();
        }

        // Many events read back after collections still hold their strings.
        public static string ManyEvents(int count)
        {
            AnimationClip clip = new AnimationClip();
            AnimationEvent[] many = new AnimationEvent[count];
            for (int i = 0; i < count; i++)
            {
                many[i] = new AnimationEvent();
                many[i].time = i * 0.01f;
                many[i].functionName = "F" + i;
                many[i].stringParameter = "S" + i;
            }
            clip.events = many;
            many = null;
            AnimationEvent[] read = clip.events;
            System.GC.Collect();
            int good = 0;
            for (int i = 0; i < read.Length; i++)
                if (read[i].functionName == "F" + i && read[i].stringParameter == "S" + i)
                    good++;
            Object.DestroyImmediate(clip);
            return read.Length + "," + good;
        }

        // The humanoid body's facts, indices outside it, and an avatar without data.
        public static string Humanoid(Avatar empty, Avatar doomed) { return Outcome.Of(() => HumanoidText(empty, doomed)); }

        static string HumanoidText(Avatar empty, Avatar doomed)
        {
            System.Text.StringBuilder t = new System.Text.StringBuilder();
            t.Append("counts=" + HumanTrait.MuscleCount + "," + HumanTrait.BoneCount + "," + HumanTrait.MuscleName.Length + "," + HumanTrait.BoneName.Length);
            t.Append(" first=" + HumanTrait.BoneName[0] + "," + HumanTrait.MuscleName[0] + " last=" + HumanTrait.BoneName[53]);
            t.Append(" required=" + HumanTrait.RequiredBoneCount + "," + HumanTrait.RequiredBone(0) + "," + HumanTrait.RequiredBone(53));
            t.Append(" parent=" + HumanTrait.GetParentBone(0) + "," + HumanTrait.GetParentBone(1));
            t.Append(" roundTrip=" + HumanTrait.BoneFromMuscle(HumanTrait.MuscleFromBone(1, 2)));
            t.Append(" limits=" + F(HumanTrait.GetMuscleDefaultMin(0)) + "," + F(HumanTrait.GetMuscleDefaultMax(0)));
            int[] bad = { -1, 54, 92, int.MinValue, int.MaxValue };
            t.Append(" outside=");
            foreach (int i in bad)
                t.Append(HumanTrait.MuscleFromBone(i, 0) + "," + HumanTrait.MuscleFromBone(0, i) + "," + HumanTrait.BoneFromMuscle(i) + "," +
                         HumanTrait.RequiredBone(i) + "," + HumanTrait.GetParentBone(i) + "," + F(HumanTrait.GetMuscleDefaultMin(i)) + "," +
                         F(HumanTrait.GetMuscleDefaultMax(i)) + "," + HumanTrait.HasCollider(empty, i) + ";");
            t.Append(" empty=" + empty.isValid + "," + empty.isHuman);
            empty.SetParameter(99, 1);
            empty.SetParameter(-1, 1);
            Object.DestroyImmediate(doomed);
            t.Append(" destroyed=" + Outcome.Of(() => doomed.isValid.ToString()) + "," + Outcome.Of(() => HumanTrait.HasCollider(doomed, 0).ToString()) + "," +
                     Outcome.Of(() => HumanTrait.HasCollider(null, 0).ToString()));
            return t.ToString();
        }

        static string Q(Quaternion q) { return F(q.x) + "," + F(q.y) + "," + F(q.z) + "," + F(q.w); }

        // A humanoid avatar's axis records for one bone: neutral answers
        // outside the body, a muscle rotation through limits of +-1 rad, and
        // the swing-only rotation of the reference orientation and of a
        // twisted one (both give back the pre-rotation).
        public static string Axes(Avatar avatar, int bone)
        {
            System.Text.StringBuilder t = new System.Text.StringBuilder();
            t.Append("human=" + avatar.isValid + "," + avatar.isHuman + " length=" + (avatar.GetAxisLength(bone) > 0));
            Vector3 sign = avatar.GetLimitSign(bone);
            t.Append(" outside=");
            foreach (int i in new int[] { -1, 54, int.MaxValue })
            {
                Vector3 s = avatar.GetLimitSign(i);
                t.Append(F(avatar.GetAxisLength(i)) + "," + F(s.x) + F(s.y) + F(s.z) + "," + Q(avatar.GetPreRotation(i)) + "," +
                         Q(avatar.GetZYRoll(i, new Vector3(1, 1, 1))) + "," + Q(avatar.GetZYPostQ(i, Quaternion.identity, new Quaternion(1, 0, 0, 0))) + ";");
                avatar.SetMuscleMinMax(i, -1, 1);
            }
            int twist = HumanTrait.MuscleFromBone(bone, 0);
            avatar.SetMuscleMinMax(twist, -57.29578f, 57.29578f);
            Quaternion roll = avatar.GetZYRoll(bone, new Vector3(0.5f, 0, 0));
            t.Append(" roll=" + F(roll.x * sign.x) + "," + F(roll.y) + "," + F(roll.z) + "," + F(roll.w));
            t.Append(" still=" + Q(avatar.GetZYRoll(bone, Vector3.zero)));
            Quaternion pre = avatar.GetPreRotation(bone), post = avatar.GetPostRotation(bone);
            Quaternion reference = pre * Quaternion.Inverse(post);
            Quaternion parent = Quaternion.AngleAxis(30, new Vector3(0, 1, 0));
            t.Append(" reference=" + (Quaternion.Angle(avatar.GetZYPostQ(bone, Quaternion.identity, reference), pre) < 0.05f));
            Quaternion twisted = pre * Quaternion.AngleAxis(25, new Vector3(1, 0, 0)) * Quaternion.Inverse(post);
            t.Append(" untwisted=" + (Quaternion.Angle(avatar.GetZYPostQ(bone, parent, parent * twisted), parent * pre) < 0.05f));
            return t.ToString();
        }

        // Controllers: the clips a controller uses, an override controller over it.
        public static string Controllers(RuntimeAnimatorController controller, RuntimeAnimatorController doomed)
        {
            System.Text.StringBuilder t = new System.Text.StringBuilder();
            t.Append("clips=");
            foreach (AnimationClip c in controller.animationClips)
                t.Append(Name(c) + ";");
            AnimatorOverrideController over = new AnimatorOverrideController();
            t.Append(" empty=" + over.animationClips.Length + "," + over.clips.Length);
            over.runtimeAnimatorController = controller;
            t.Append(" pairs=");
            foreach (AnimationClipPair p in over.clips)
                t.Append(Name(p.originalClip) + "=" + Name(p.overrideClip) + ";");
            t.Append(" overClips=" + over.animationClips.Length);
            AnimatorOverrideController other = new AnimatorOverrideController();
            other.name = "Other";
            over.name = "Over";
            over.runtimeAnimatorController = other;
            t.Append(" nested=" + Name(over.runtimeAnimatorController));
            over.runtimeAnimatorController = null;
            t.Append(" cleared=" + Name(over.runtimeAnimatorController));
            Object.DestroyImmediate(doomed);
            t.Append(" destroyed=" + Outcome.Of(() => doomed.animationClips.Length.ToString()));
            Object.DestroyImmediate(over);
            Object.DestroyImmediate(other);
            return t.ToString();
        }
    }
}
