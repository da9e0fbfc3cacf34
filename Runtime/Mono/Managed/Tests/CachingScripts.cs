// Scripts that read the bundle cache, crash reports and the cursor; each
// reports what it saw as text.
using System;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class CachingScripts
    {
        public static string Spaces()
        {
            return (Caching.spaceOccupied == Caching.spaceUsed) + " " + (Caching.spaceAvailable == Caching.spaceFree);
        }
        public static string Index()
        {
            CacheIndex[] index = Caching.index;
            if (index == null)
                return "<null>";
            string[] parts = new string[index.Length];
            for (int i = 0; i < index.Length; i++)
                parts[i] = index[i].name + ":" + index[i].bytesUsed + ":" + index[i].expires;
            return index.Length + " " + string.Join(",", parts);
        }
        public static string Versions(string url)
        {
            return Caching.GetVersionFromCache(url) + " " + Caching.DeleteFromCache(url);
        }
        public static string Reports()
        {
            CrashReport[] reports = CrashReport.reports;
            MethodInfo data = typeof(CrashReport).GetMethod("GetReportData", BindingFlags.NonPublic | BindingFlags.Static);
            object[] args = {"any", 5.0, "before"};
            data.Invoke(null, args);
            MethodInfo remove = typeof(CrashReport).GetMethod("RemoveReport", BindingFlags.NonPublic | BindingFlags.Static);
            return reports.Length + " " + (CrashReport.lastReport == null) + " " + args[1] + " '" + args[2] + "' " + remove.Invoke(null, new object[] {"any"});
        }
        public static string Cursor(Texture2D texture)
        {
            return Outcome.OfAction(() => KorviEngine.Cursor.SetCursor(texture, new Vector2(), CursorMode.Auto));
        }
        public static string CursorState()
        {
            KorviEngine.Cursor.visible = false;
            KorviEngine.Cursor.lockState = CursorLockMode.Confined;
            string seen = KorviEngine.Cursor.visible + " " + KorviEngine.Cursor.lockState;
            KorviEngine.Cursor.visible = true;
            KorviEngine.Cursor.lockState = CursorLockMode.None;
            return seen;
        }
    }
}
