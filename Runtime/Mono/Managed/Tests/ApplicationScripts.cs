// Scripts that ask the application and the scene manager what game code
// asks at start-up; each returns what it saw as text.
using System;
using KorviEngine;
using KorviEngine.SceneManagement;

namespace Korvi.Tests
{
    public static class ApplicationScripts
    {
        public static string Fixed()
        {
            return Application.korviVersion + " " + (int)Application.platform + " " + Application.isEditor + " " + (int)Application.internetReachability +
                   " " + Application.webSecurityEnabled + " [" + Application.webSecurityHostUrl + "] " + Application.isWebPlayer + " " + Application.streamedBytes;
        }

        public static void Quit(bool thenCancel)
        {
            Application.Quit();
            if (thenCancel)
                Application.CancelQuit();
        }

        public static void ExternalCall(string text) { Application.ExternalCall(text); }

        public static string Settings(bool runInBackground, int frameRate)
        {
            Application.runInBackground = runInBackground;
            Application.targetFrameRate = frameRate;
            Application.stackTraceLogType = StackTraceLogType.Full;
            Application.SetStackTraceLogType(LogType.Error, StackTraceLogType.None);
            return Application.runInBackground + " " + Application.targetFrameRate + " " + Application.stackTraceLogType + " " +
                   Application.GetStackTraceLogType(LogType.Error) + " " + Application.GetStackTraceLogType(LogType.Warning) + " " +
                   Application.GetStackTraceLogType((LogType)99);
        }

        public static string Identity()
        {
            return "[" + Application.productName + "|" + Application.companyName + "|" + Application.version + "|" + Application.bundleIdentifier +
                   "|" + Application.cloudProjectId + "|" + Application.absoluteURL + "|" + Application.srcValue + "] " + Application.installMode +
                   " " + Application.sandboxType + " " + Application.isShowingSplashScreen + " " + Application.isLoadingLevel + " " +
                   Application.isBatchmode + " " + Application.backgroundLoadingPriority;
        }

        public static string Streaming(int sceneCount, string knownScene)
        {
            return Application.CanStreamedLevelBeLoaded(-1) + " " + Application.CanStreamedLevelBeLoaded(0) + " " +
                   Application.CanStreamedLevelBeLoaded(sceneCount) + " " + Application.GetStreamProgressForLevel(sceneCount - 1) + " " +
                   Application.GetStreamProgressForLevel(sceneCount) + " " + Application.GetStreamProgressForLevel("nowhere") + " " +
                   Application.CanStreamedLevelBeLoaded(knownScene) + " " + Application.CanStreamedLevelBeLoaded("nowhere");
        }

        public static string Arguments(string name) { return Application.HasARGV(name) + " [" + Application.GetValueForARGV(name) + "]"; }

        public static void Screenshot(string name) { Application.CaptureScreenshot(name); }

        public static string Authorization(int mode)
        {
            AsyncOperation operation = Application.RequestUserAuthorization((UserAuthorization)mode);
            return (operation != null) + " " + Application.HasUserAuthorization(0) + " " + Application.HasUserAuthorization((UserAuthorization)mode) +
                   " " + Application.GetUserAuthorizationRequestMode_Internal();
        }

        public static AsyncOperation RequestAuthorization(int mode) { return Application.RequestUserAuthorization((UserAuthorization)mode); }

        public static string Reply(bool granted, int mode)
        {
            Application.ReplyToUserAuthorizationRequest(granted, false);
            return Application.HasUserAuthorization((UserAuthorization)mode) + " " + Application.GetUserAuthorizationRequestMode_Internal();
        }

        public static void Crash(int kind) { Application.ForceCrash(kind); }

        // Log handlers: what the main-thread handler saw; the handler logs
        // itself, which must not reach the handlers again.
        static System.Text.StringBuilder s_Heard = new System.Text.StringBuilder();
        static void Hear(string condition, string stackTrace, LogType type)
        {
            s_Heard.Append(condition).Append('/').Append(type).Append(';');
            Debug.Log("heard " + condition);
        }

        public static void Listen()
        {
            s_Heard.Length = 0;
            Application.logMessageReceived -= Hear;
            Application.logMessageReceived += Hear;
        }
        public static void StopListening() { Application.logMessageReceived -= Hear; }
        public static string Heard() { string heard = s_Heard.ToString(); s_Heard.Length = 0; return heard; }
        public static void Log(string text) { Debug.Log(text); }
        public static void LogWarning(string text) { Debug.LogWarning(text); }

        // Weak-listener callbacks: three methods, the second throws.
        public class Listener
        {
            public string journal = "";
            public void First(int n) { journal += "first" + n + " "; }
            public void Second(int n) { throw new InvalidOperationException("second failed"); }
            public void Third(int n) { journal += "third" + n; }
        }

        static RuntimeMethodHandle Handle(string name) { return typeof(Listener).GetMethod(name).MethodHandle; }

        public static string InvokeListeners(bool nullTarget, bool wrongHandleTarget)
        {
            Listener listener = new Listener();
            object held = wrongHandleTarget ? (object)new int[] { 1, 2, 3 }
                                            : new RuntimeMethodHandle[] { Handle("First"), Handle("Second"), Handle("Third") };
            System.Runtime.InteropServices.GCHandle handle = System.Runtime.InteropServices.GCHandle.Alloc(held);
            try
            {
                WeakListenerBindings.InvokeCallbacks(nullTarget ? null : listener, System.Runtime.InteropServices.GCHandle.ToIntPtr(handle), new object[] { 7 });
            }
            finally
            {
                handle.Free();
            }
            return listener.journal;
        }
    }
}
