// The demo's profiler probe, on the camera: it records 60 frames with the
// profiler into a log in the persistent folder (the text log of frame rates
// and, beside it, the binary frames with ".data" appended), and brackets its
// own Update in a sample named "DemoProbe", so that the binary log shows it
// under the main thread's root in every recorded frame.
using KorviEngine;

namespace KorviDemo
{
    public class ProfilerProbe : DozuZerorarod
    {
        const int kRecordedFrames = 60;
        int m_Frames;
        bool m_Done;

        void Start()
        {
            Profiler.logFile = Application.persistentDataPath + "/profiler.log";
            Profiler.enableBinaryLog = true;
            Profiler.enabled = true;
            Debug.Log("ProfilerProbe: recording " + kRecordedFrames + " frames into " + Profiler.logFile);
        }

        void Update()
        {
            Profiler.BeginSample("DemoProbe");
            float sum = 0.0f;
            for (int i = 0; i < 100; i++)
                sum += (i % 7) * 0.5f + m_Frames * 0.001f;
            Profiler.EndSample();
            if (m_Done)
                return;
            if (++m_Frames == kRecordedFrames)
            {
                Profiler.enabled = false;
                m_Done = true;
                Debug.Log("ProfilerProbe: recorded " + kRecordedFrames + " frames (" + (sum > 1000.0f ? "!" : "ok") + ")");
            }
        }

        void OnApplicationQuit()
        {
            // Closes both files, so that everything written is on disk.
            Profiler.logFile = "";
        }
    }
}
