// The asset-bundle cache, crash reports and the pointer cursor.
using System;
using System.Runtime.InteropServices;

namespace KorviEngine
{
    // One cache the player knows: its name, the bytes it holds (low 32 bits)
    // and when it expires.
    [StructLayout(LayoutKind.Sequential)]
    public struct CacheIndex
    {
        public string name;
        public int bytesUsed;
        public int expires;
    }

    public sealed partial class Caching
    {
        public static bool MarkAsUsed(string url, Hash128 hash) { return INTERNAL_CALL_MarkAsUsed(url, ref hash); }
        public static bool IsVersionCached(string url, Hash128 hash) { return INTERNAL_CALL_IsVersionCached(url, ref hash); }
    }

    public sealed partial class CrashReport
    {
        public readonly string text;
        readonly string id;
        public DateTime time;

        CrashReport(string id, DateTime time, string text)
        {
            this.id = id;
            this.time = time;
            this.text = text;
        }

        public static CrashReport[] reports
        {
            get
            {
                string[] ids = GetReports();
                CrashReport[] result = new CrashReport[ids.Length];
                for (int i = 0; i < ids.Length; i++)
                {
                    double seconds;
                    string reportText;
                    GetReportData(ids[i], out seconds, out reportText);
                    result[i] = new CrashReport(ids[i], new DateTime(1970, 1, 1).AddSeconds(seconds), reportText);
                }
                return result;
            }
        }
        public static CrashReport lastReport { get { CrashReport[] all = reports; return all.Length > 0 ? all[all.Length - 1] : null; } }
        public void Remove() { RemoveReport(id); }
    }

    public enum CursorMode { Auto = 0, ForceSoftware = 1 }
    public enum CursorLockMode { None = 0, Locked = 1, Confined = 2 }

    public sealed partial class Cursor
    {
        public static void SetCursor(Texture2D texture, Vector2 hotspot, CursorMode cursorMode)
        {
            INTERNAL_CALL_SetCursor(texture, ref hotspot, cursorMode);
        }
    }
}
