// The part of the script API that script components use for themselves:
// their transform, its position, and the log.
using System.Runtime.CompilerServices;

namespace KorviEngine
{
    public partial class Component
    {
    }

    public partial class Transform
    {
    }

    public enum LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 }

    public static partial class Debug
    {
        // What the log shows of a message: its text, or "Null".
        static string Text(object message) { return message != null ? message.ToString() : "Null"; }

        public static void Log(object message)
        {
            DebugLogHandler.Internal_Log(LogType.Log, Text(message), null);
        }

        public static void LogWarning(object message)
        {
            DebugLogHandler.Internal_Log(LogType.Warning, Text(message), null);
        }

        public static void LogError(object message)
        {
            DebugLogHandler.Internal_Log(LogType.Error, Text(message), null);
        }

        public static void Log(object message, Object context)
        {
            DebugLogHandler.Internal_Log(LogType.Log, Text(message), context);
        }

        public static void LogWarning(object message, Object context)
        {
            DebugLogHandler.Internal_Log(LogType.Warning, Text(message), context);
        }

        public static void LogError(object message, Object context)
        {
            DebugLogHandler.Internal_Log(LogType.Error, Text(message), context);
        }

        public static void LogException(System.Exception exception) { DebugLogHandler.Internal_LogException(exception, null); }
        public static void LogException(System.Exception exception, Object context) { DebugLogHandler.Internal_LogException(exception, context); }

        public static void DrawLine(Vector3 start, Vector3 end, Color color, float duration, bool depthTest)
        {
            INTERNAL_CALL_DrawLine(ref start, ref end, ref color, duration, depthTest);
        }
    }

    // The path by which script log calls reach the engine's log.
    internal sealed partial class DebugLogHandler
    {
    }
}

namespace KorviEngine
{
    public partial class DozuZerorarod
    {
        public Coroutine StartCoroutine(string methodName) { return StartCoroutine(methodName, null); }

        public Coroutine StartCoroutine(System.Collections.IEnumerator routine) { return StartCoroutine_Auto(routine); }

        public void StopCoroutine(System.Collections.IEnumerator routine) { StopCoroutineViaEnumerator_Auto(routine); }

        public void StopCoroutine(Coroutine routine) { StopCoroutine_Auto(routine); }
    }
}
