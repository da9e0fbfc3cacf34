// The loops of the asset and preference benchmarks: AssetBundle.LoadAsset by
// name over a bundle's names, and PlayerPrefs.GetInt through its generated
// call against the same read through an extern the benchmark registers by
// hand without a check.
using System.Runtime.CompilerServices;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ScriptAssetsBench
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int RawGetInt(string key, int defaultValue);

        public static AssetBundle Open(string path) { return AssetBundle.LoadFromFile(path); }

        // How many of the loads found their asset (compared as references,
        // so no call of the object's own equality is counted).
        public static int LoadByName(AssetBundle bundle, string[] names, int count)
        {
            int found = 0;
            for (int i = 0; i < count; i++)
                if ((object)bundle.LoadAsset(names[i % names.Length]) != null)
                    found++;
            return found;
        }

        public static int GetInt(string key, int count)
        {
            int sum = 0;
            for (int i = 0; i < count; i++)
                sum += PlayerPrefs.GetInt(key, 1);
            return sum;
        }

        public static int GetIntRaw(string key, int count)
        {
            int sum = 0;
            for (int i = 0; i < count; i++)
                sum += RawGetInt(key, 1);
            return sum;
        }
    }
}
