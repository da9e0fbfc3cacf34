// Script classes whose value lives in native memory: the object holds the
// pointer to it, made by its constructor and freed by its finalizer.
using System;
using System.Runtime.CompilerServices;

namespace KorviEngine
{
    public sealed partial class AnimationCurve
    {
        internal IntPtr m_Ptr;
        public AnimationCurve() { Init(null); }
        public AnimationCurve(params Keyframe[] keys) { Init(keys); }
        ~AnimationCurve() { Cleanup(); }
    }

    public sealed partial class Gradient
    {
        internal IntPtr m_Ptr;
        public Gradient() { Init(); }
        ~Gradient() { Cleanup(); }
    }

    public sealed partial class RectOffset
    {
        internal IntPtr m_Ptr;
        public RectOffset() { Init(); }
        ~RectOffset() { Cleanup(); }
    }
}

namespace KorviEngine
{
    // A GUI style; its value lives in the immediate-mode GUI module.
    public sealed partial class GUIStyle
    {
        internal IntPtr m_Ptr;
        // Counts the reads of the style's stored form, so that whatever was
        // worked out from the native value before is known to be stale.
        internal int m_ReadGeneration;
        public GUIStyle() { Init(); }
        ~GUIStyle() { Cleanup(); }
        internal void InternalOnAfterDeserialize() { m_ReadGeneration++; }
    }
}
