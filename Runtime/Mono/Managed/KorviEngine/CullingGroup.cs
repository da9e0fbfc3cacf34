// Visibility and distance-band changes of the spheres of a culling group.
using System;

namespace KorviEngine
{
    public struct CullingGroupEvent
    {
        int m_Index;
        byte m_PrevState;
        byte m_ThisState;
        byte m_PrevDistance;
        byte m_ThisDistance;

        public int index { get { return m_Index; } }
        public int currentDistance { get { return m_ThisDistance; } }
        public int previousDistance { get { return m_PrevDistance; } }
    }

    public sealed partial class CullingGroup
    {
        public delegate void StateChanged(CullingGroupEvent sphere);

        StateChanged m_OnStateChanged;

        public StateChanged onStateChanged { get { return m_OnStateChanged; } set { m_OnStateChanged = value; } }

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
