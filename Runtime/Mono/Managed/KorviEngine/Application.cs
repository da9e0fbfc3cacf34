// The application as scripts see it: paths, the version, the platform,
// quitting, the log handlers, screenshots, streaming queries and user
// authorization.
using System;

namespace KorviEngine
{
    public enum RuntimePlatform { LinuxPlayer = 13, TelvoraTV = 28 }

    public enum NetworkReachability { NotReachable = 0, ReachableViaCarrierDataNetwork = 1, ReachableViaLocalAreaNetwork = 2 }

    public enum ApplicationInstallMode { Unknown = 0, Store = 1, DeveloperBuild = 2, Adhoc = 3, Enterprise = 4, Editor = 5 }

    public enum ApplicationSandboxType { Unknown = 0, NotSandboxed = 1, Sandboxed = 2, SandboxBroken = 3 }

    public enum ThreadPriority { Low = 0, BelowNormal = 1, Normal = 2, High = 4 }

    public enum StackTraceLogType { None = 0, ScriptOnly = 1, Full = 2 }

    [Flags]
    public enum UserAuthorization { WebCam = 1, Microphone = 2 }

    public enum SystemLanguage
    {
        Afrikaans = 0, Arabic = 1, Basque = 2, Belarusian = 3, Bulgarian = 4, Catalan = 5, Chinese = 6, Czech = 7, Danish = 8,
        Dutch = 9, English = 10, Estonian = 11, Faroese = 12, Finnish = 13, French = 14, German = 15, Greek = 16, Hebrew = 17,
        Hungarian = 18, Icelandic = 19, Indonesian = 20, Italian = 21, Japanese = 22, Korean = 23, Latvian = 24, Lithuanian = 25,
        Norwegian = 26, Polish = 27, Portuguese = 28, Romanian = 29, Russian = 30, SerboCroatian = 31, Slovak = 32, Slovenian = 33,
        Spanish = 34, Swedish = 35, Thai = 36, Turkish = 37, Ukrainian = 38, Vietnamese = 39, ChineseSimplified = 40,
        ChineseTraditional = 41, Unknown = 42
    }

    public delegate void AdvertisingIdentifierCallback(string advertisingId, bool trackingEnabled, string errorMsg);

    public sealed partial class Application
    {
        public delegate void LogCallback(string condition, string stackTrace, LogType type);

        static LogCallback s_LogCallbackHandler;
        static LogCallback s_LogCallbackHandlerThreaded;

        // Handlers run on the main thread: the engine delivers what other
        // threads log there, in order.
        public static event LogCallback logMessageReceived
        {
            add { s_LogCallbackHandler += value; SetLogCallbackDefined(true); }
            remove { s_LogCallbackHandler -= value; }
        }

        public static event LogCallback logMessageReceivedThreaded
        {
            add { s_LogCallbackHandlerThreaded += value; SetLogCallbackDefined(true); }
            remove { s_LogCallbackHandlerThreaded -= value; }
        }

        // Called by the engine for every log entry while a handler is defined.
        static void CallLogCallback(string logString, string stackTrace, LogType type, bool invokedOnMainThread)
        {
            if (invokedOnMainThread)
            {
                LogCallback handler = s_LogCallbackHandler;
                if (handler != null)
                    handler(logString, stackTrace, type);
            }
            LogCallback threaded = s_LogCallbackHandlerThreaded;
            if (threaded != null)
                threaded(logString, stackTrace, type);
        }

        public static void ExternalCall(string functionName) { Internal_ExternalCall(functionName); }

        public static void CaptureScreenshot(string filename) { CaptureScreenshot(filename, 0); }

        public static float GetStreamProgressForLevel(string levelName) { return GetStreamProgressForLevelByName(levelName); }

        public static bool CanStreamedLevelBeLoaded(string levelName) { return CanStreamedLevelBeLoadedByName(levelName); }
    }

    // The native side of events whose listeners are held weakly: each entry
    // of the handle's method-handle array is invoked on the target.
    public sealed partial class WeakListenerBindings {}
}
