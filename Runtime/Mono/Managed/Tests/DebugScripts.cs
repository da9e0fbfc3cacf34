// Scripts that log through the engine's log handler, from the main thread
// and from a thread of their own, and use the console and display calls.
using System;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class DebugScripts
    {
        static void RawLog(int type, string message, KorviEngine.Object context)
        {
            Type handler = typeof(KorviEngine.Object).Assembly.GetType("KorviEngine.DebugLogHandler");
            MethodInfo log = handler.GetMethod("Internal_Log", BindingFlags.NonPublic | BindingFlags.Public | BindingFlags.Static);
            log.Invoke(null, new object[] {(LogType)type, message, context});
        }

        public static void LogAs(int type, string message, KorviEngine.Object context) { RawLog(type, message, context); }

        public static void LogFromThread(string message, KorviEngine.Object context)
        {
            var thread = new System.Threading.Thread(() => Debug.Log(message, context));
            thread.Start();
            thread.Join();
        }

        public static void LogException(string message, KorviEngine.Object context)
        {
            Debug.LogException(new InvalidOperationException(message), context);
        }

        public static string Console()
        {
            Debug.developerConsoleVisible = true;
            Debug.ClearDeveloperConsole();
            Debug.Break();
            Debug.DrawLine(Vector3.zero, Vector3.one, new Color(), 1, true);
            return Debug.developerConsoleVisible + " " + Display.main.systemWidth + "x" + Display.main.renderingHeight + " " + Display.displays.Length;
        }
    }
}
