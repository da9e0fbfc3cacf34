// A script-made set of bounding spheres that the engine culls for one
// camera each frame, reporting which became visible or invisible and in
// which distance band they are.
using System;

namespace KorviEngine
{
    public struct BoundingSphere
    {
        public Vector3 position;
        public float radius;

        public BoundingSphere(Vector3 pos, float rad)
        {
            position = pos;
            radius = rad;
        }

        public BoundingSphere(Vector4 packedSphere)
        {
            position = new Vector3(packedSphere.x, packedSphere.y, packedSphere.z);
            radius = packedSphere.w;
        }
    }

    // A sphere's change as the engine reports it: its index, then its state
    // byte before and after (bit 7 visible, bits 0-6 the distance band).
    public struct CullingGroupEvent
    {
        const byte kIsVisibleMask = 1 << 7;
        const byte kDistanceMask = (1 << 7) - 1;

        // Written by the engine only.
#pragma warning disable 649
        int m_Index;
        byte m_PrevState;
        byte m_ThisState;
#pragma warning restore 649

        public int index { get { return m_Index; } }
        public bool isVisible { get { return (m_ThisState & kIsVisibleMask) != 0; } }
        public bool wasVisible { get { return (m_PrevState & kIsVisibleMask) != 0; } }
        public bool hasBecomeVisible { get { return isVisible && !wasVisible; } }
        public bool hasBecomeInvisible { get { return !isVisible && wasVisible; } }
        public int currentDistance { get { return m_ThisState & kDistanceMask; } }
        public int previousDistance { get { return m_PrevState & kDistanceMask; } }
    }

    internal enum CullingQueryOptions
    {
        Normal = 0,
        IgnoreVisibility = 1,
        IgnoreDistance = 2
    }

    // Sequential: the runtime would otherwise put the delegate first.
    [System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]
    public sealed partial class CullingGroup : IDisposable
    {
        public delegate void StateChanged(CullingGroupEvent sphere);

        // The native group; the first field, where the engine looks for it.
        internal IntPtr m_Ptr;
        StateChanged m_OnStateChanged;

        public CullingGroup() { Init(); }

        // A group must be disposed on the main thread; reaching the
        // finalizer is a mistake of the script, which the engine reports.
        ~CullingGroup()
        {
            if (m_Ptr != IntPtr.Zero)
                FinalizerFailure();
        }

        public StateChanged onStateChanged { get { return m_OnStateChanged; } set { m_OnStateChanged = value; } }

        public void SetDistanceReferencePoint(Vector3 point) { INTERNAL_CALL_SetDistanceReferencePoint(ref point); }

        public int QueryIndices(bool visible, int[] result, int firstIndex)
        {
            return QueryIndices(visible, -1, CullingQueryOptions.IgnoreDistance, result, firstIndex);
        }

        public int QueryIndices(int distanceIndex, int[] result, int firstIndex)
        {
            return QueryIndices(false, distanceIndex, CullingQueryOptions.IgnoreVisibility, result, firstIndex);
        }

        public int QueryIndices(bool visible, int distanceIndex, int[] result, int firstIndex)
        {
            return QueryIndices(visible, distanceIndex, CullingQueryOptions.Normal, result, firstIndex);
        }

        // The engine hands over count events stored at eventsPtr.
        unsafe static void SendEvents(CullingGroup cullingGroup, IntPtr eventsPtr, int count)
        {
            if (cullingGroup == null || cullingGroup.m_OnStateChanged == null || eventsPtr == IntPtr.Zero)
                return;
            CullingGroupEvent* events = (CullingGroupEvent*)eventsPtr.ToPointer();
            for (int i = 0; i < count; i++)
                cullingGroup.m_OnStateChanged(events[i]);
        }
    }
}
