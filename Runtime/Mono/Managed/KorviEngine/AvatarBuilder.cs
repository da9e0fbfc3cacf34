// Avatars built from a hierarchy at run time, and humanoid poses read from
// and written to a hierarchy without an Animator. The native calls are the
// generated half of these classes.
using System;

namespace KorviEngine
{
    public partial class AvatarBuilder
    {
        public static Avatar BuildHumanAvatar(GameObject go, HumanDescription monoHumanDescription)
        {
            if (go == null)
                throw new NullReferenceException();
            return INTERNAL_CALL_BuildHumanAvatarMono(go, ref monoHumanDescription);
        }
    }

    public partial class HumanPoseHandler : IDisposable
    {
        internal IntPtr m_Ptr;

        public HumanPoseHandler(Avatar avatar, Transform root)
        {
            // A missing avatar or root makes an inert handler (it logs why).
            m_Ptr = IntPtr.Zero;
            Internal_HumanPoseHandler(avatar, root);
        }

        public void GetHumanPose(ref HumanPose humanPose)
        {
            humanPose.Init();
            if (!INTERNAL_CALL_Internal_GetHumanPose(ref humanPose.bodyPosition, ref humanPose.bodyRotation, humanPose.muscles))
                Debug.LogWarning("HumanPoseHandler is not initialized properly");
        }

        public void SetHumanPose(ref HumanPose humanPose)
        {
            humanPose.Init();
            if (!INTERNAL_CALL_Internal_SetHumanPose(ref humanPose.bodyPosition, ref humanPose.bodyRotation, humanPose.muscles))
                Debug.LogWarning("HumanPoseHandler is not initialized properly");
        }
    }

    public partial struct HumanPose
    {
        // The 60 values the handler exchanges: 52 body muscles and four per hand.
        internal void Init()
        {
            if (muscles != null && muscles.Length < 60)
                throw new ArgumentException("HumanPose.muscles needs at least 60 entries");
            if (muscles == null)
                muscles = new float[60];
        }
    }
}
