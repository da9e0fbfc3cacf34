// Stack traces in the form the engine's log expects:
// "Class:Method (args) (at path:line)" per frame.
using System;
using System.Diagnostics;
using System.Reflection;
using System.Text;

namespace KorviEngine
{
    public static class StackTraceUtility
    {
        static string projectFolder = "";

        static void SetProjectFolder(string folder)
        {
            projectFolder = folder == null ? "" : folder.Replace('\\', '/');
        }

        public static string ExtractStackTrace()
        {
            // Skip this method itself.
            return ExtractFormattedStackTrace(new StackTrace(1, true));
        }

        static string PostprocessStacktrace(string oldString, bool stripEngineInternalInformation)
        {
            if (oldString == null)
                return "";
            string[] lines = oldString.Split('\n');
            StringBuilder sb = new StringBuilder(oldString.Length);
            foreach (string line in lines)
            {
                if (line.Length == 0)
                    continue;
                if (stripEngineInternalInformation && line.StartsWith("KorviEngine.StackTraceUtility:"))
                    continue;
                sb.Append(line);
                sb.Append('\n');
            }
            return sb.ToString();
        }

        static void ExtractStringFromExceptionInternal(object exceptiono, out string message, out string stackTrace)
        {
            Exception exception = exceptiono as Exception;
            if (exception == null)
                throw new ArgumentException("ExtractStringFromExceptionInternal called with an object that is not an exception");
            StringBuilder trace = new StringBuilder();
            message = exception.GetType().Name + ": " + exception.Message;
            Exception current = exception;
            while (current != null)
            {
                trace.Append(ExtractFormattedStackTrace(new StackTrace(current, true)));
                current = current.InnerException;
                if (current != null)
                    trace.Append("Rethrow as " + current.GetType().Name + ": " + current.Message + "\n");
            }
            stackTrace = trace.ToString();
        }

        static string ExtractFormattedStackTrace(StackTrace stackTrace)
        {
            StringBuilder sb = new StringBuilder(255);
            for (int i = 0; i < stackTrace.FrameCount; i++)
            {
                StackFrame frame = stackTrace.GetFrame(i);
                MethodBase method = frame.GetMethod();
                if (method == null)
                    continue;
                Type type = method.DeclaringType;
                if (type == null)
                    continue;
                if (type.Namespace != null && type.Namespace.Length != 0)
                {
                    sb.Append(type.Namespace);
                    sb.Append('.');
                }
                sb.Append(type.Name);
                sb.Append(':');
                sb.Append(method.Name);
                sb.Append('(');
                ParameterInfo[] parameters = method.GetParameters();
                for (int p = 0; p < parameters.Length; p++)
                {
                    if (p != 0)
                        sb.Append(", ");
                    sb.Append(parameters[p].ParameterType.Name);
                }
                sb.Append(')');
                string file = frame.GetFileName();
                if (file != null && file.Length != 0)
                {
                    file = file.Replace('\\', '/');
                    if (projectFolder.Length != 0 && file.StartsWith(projectFolder))
                        file = file.Substring(projectFolder.Length);
                    sb.Append(" (at ");
                    sb.Append(file);
                    sb.Append(':');
                    sb.Append(frame.GetFileLineNumber());
                    sb.Append(')');
                }
                sb.Append('\n');
            }
            return sb.ToString();
        }
    }
}
