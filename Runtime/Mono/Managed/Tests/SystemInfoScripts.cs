// Scripts that read the system information and drive the profiler; each
// reports what it saw as text.
using System;
using KorviEngine;
using Object = KorviEngine.Object;

namespace Korvi.Tests
{
    public static class SystemInfoScripts
    {
        public static string TextureFormat(int format)
        {
            return Outcome.Of(() => SystemInfo.SupportsTextureFormat((KorviEngine.TextureFormat)format).ToString());
        }
        public static string RenderTextureFormat(int format)
        {
            return Outcome.Of(() => SystemInfo.SupportsRenderTextureFormat((KorviEngine.RenderTextureFormat)format).ToString());
        }
        public static string Device()
        {
            return (int)SystemInfo.deviceType + " " + SystemInfo.deviceModel + " " + SystemInfo.deviceName + " " +
                   (SystemInfo.processorCount > 0) + " " + SystemInfo.supportsAudio + " " + SystemInfo.supportsVibration + " " +
                   SystemInfo.supportsGyroscope + " " + (SystemInfo.operatingSystem.Length > 0);
        }
        public static string Graphics()
        {
            return SystemInfo.graphicsDeviceName + "|" + SystemInfo.graphicsDeviceVendor + "|" + SystemInfo.graphicsDeviceVersion + "|" +
                   SystemInfo.graphicsMemorySize + " " + SystemInfo.maxTextureSize + " " + SystemInfo.npotSupport + " " +
                   SystemInfo.graphicsShaderLevel + " " + SystemInfo.supportedRenderTargetCount + " " + SystemInfo.supportsRenderToCubemap + " " +
                   SystemInfo.supportsImageEffects + " " + SystemInfo.supportsSparseTextures + " " + SystemInfo.copyTextureSupport + " " +
                   SystemInfo.graphicsDeviceType + " " + SystemInfo.graphicsMultiThreaded + " " + SystemInfo.supportsMotionVectors;
        }
        public static string Shadows()
        {
            return SystemInfo.supportsShadows + " " + SystemInfo.supportsRawShadowDepthSampling;
        }
        public static string Switches()
        {
            bool supported = Profiler.supported;
            Profiler.enabled = true;
            Profiler.enableBinaryLog = true;
            Profiler.logFile = "frames.log";
            Profiler.maxNumberOfSamplesPerFrame = 4096;
            string set = supported + " " + Profiler.enabled + " " + Profiler.enableBinaryLog + " " + Profiler.logFile + " " + Profiler.maxNumberOfSamplesPerFrame;
            Profiler.maxNumberOfSamplesPerFrame = -2;
            return set + " " + Profiler.maxNumberOfSamplesPerFrame;
        }
        public static string AddFrames(string path)
        {
            return Outcome.OfAction(() => Profiler.AddFramesFromFile(path));
        }
        public static string Samples(Object context)
        {
            return Outcome.OfAction(() => {
                Profiler.BeginSample("outer", context);
                Profiler.BeginSample("inner");
                Profiler.EndSample();
                Profiler.EndSample();
                Profiler.EndSample();
            });
        }
        public static string Memory(Object o)
        {
            return Outcome.Of(() => (Profiler.GetRuntimeMemorySize(o) >= 0) + " " + (Profiler.GetMonoHeapSize() >= Profiler.GetMonoUsedSize()) + " " +
                                    (Profiler.GetTotalReservedMemory() >= Profiler.GetTotalAllocatedMemory()) + " " + (Profiler.usedHeapSize > 0));
        }
        public static string SetDirty()
        {
            ScriptableObject o = ScriptableObject.CreateInstance(typeof(Korvi.Tests.Slots.MyScriptable));
            string live = Outcome.OfAction(() => o.SetDirty());
            Object.DestroyImmediate(o);
            return live + " / " + Outcome.OfAction(() => o.SetDirty());
        }
    }
}
