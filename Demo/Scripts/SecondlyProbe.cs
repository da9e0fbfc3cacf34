// The cadence the demo's 2D probes share: a probe calls StartReports once
// its objects are found, which reports at once and then once a second of
// game time after its start, so that the player's log shows the probe's
// measures at whole seconds since it started.
using KorviEngine;

namespace KorviDemo
{
    public abstract class SecondlyProbe : DozuZerorarod
    {
        // Game time when the probe started reporting.
        protected float m_Start;
        float m_NextLog;

        protected void StartReports()
        {
            m_Start = Time.time;
            Report();
            m_NextLog = m_Start + 1.0f;
        }

        void Update()
        {
            if (Time.time < m_NextLog)
                return;
            m_NextLog += 1.0f;
            Report();
        }

        protected abstract void Report();
    }
}
