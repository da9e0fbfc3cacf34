// Scripts that load bundles from files and memory, at once and through
// requests, and read their assets and names; each reports what it saw.
using System;
using KorviEngine;
using Object = KorviEngine.Object;

namespace Korvi.Tests
{
    public static class AssetBundleScripts
    {
        static string Text(Object o)
        {
            TextAsset text = o as TextAsset;
            return o == null ? "<null>" : text != null ? text.text : o.GetType().Name;
        }

        // What a loaded bundle holds, as one line.
        static string Describe(AssetBundle bundle)
        {
            if (bundle == null)
                return "<null>";
            return string.Join(",", bundle.GetAllAssetNames()) + " main=" + Text(bundle.mainAsset) +
                   " contains=" + bundle.Contains("Assets/Greeting.TXT") + "/" + bundle.Contains("assets/missing") +
                   " load=" + Text(bundle.LoadAsset<TextAsset>("assets/greeting.txt")) + "/" + Text(bundle.LoadAsset("assets/missing")) +
                   " all=" + bundle.LoadAllAssets(typeof(TextAsset)).Length + " scene=" + bundle.isStreamedSceneAssetBundle +
                   " old=" + (bundle.Load("assets/greeting.txt", typeof(Object)) == null) + (bundle.LoadAsync("x", typeof(Object)) == null) +
                   (bundle.LoadAll(typeof(Object)) == null);
        }

        static object Field(object o, string name)
        {
            return o.GetType().GetField(name, System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).GetValue(o);
        }

        // Gives the request's operation back, as its collection would.
        static void Release(AsyncOperation request)
        {
            typeof(AsyncOperation).GetMethod("InternalDestroy", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance)
                .Invoke(request, null);
        }

        public static string FromFile(string path)
        {
            AssetBundle bundle = AssetBundle.LoadFromFile(path);
            string seen = Describe(bundle);
            if (bundle != null)
                bundle.Unload(true);
            return seen;
        }

        public static string FromMemory(byte[] bytes)
        {
            AssetBundle bundle = AssetBundle.LoadFromMemory(bytes);
            string seen = Describe(bundle);
            if (bundle != null)
                bundle.Unload(true);
            return seen;
        }

        public static string FromMemoryAsync(byte[] bytes)
        {
            AssetBundleCreateRequest request = AssetBundle.LoadFromMemoryAsync(bytes);
            if (request == null)
                return "<no request>";
            string seen = Describe(request.assetBundle) + " done=" + request.isDone;
            if (request.assetBundle != null)
                request.assetBundle.Unload(true);
            Release(request);
            return seen;
        }

        // The request's bundle is read right away: the read waits for the load.
        public static string FromFileAsync(string path)
        {
            AssetBundleCreateRequest request = AssetBundle.LoadFromFileAsync(path);
            int checks = request.compatibilityChecks;
            request.compatibilityChecks = 0;
            AssetBundle bundle = request.assetBundle;
            string seen = Describe(bundle) + " done=" + request.isDone + " checks=" + checks + "," + request.compatibilityChecks;
            if (bundle != null)
            {
                AssetBundleRequest one = bundle.LoadAssetAsync<TextAsset>("assets/greeting.txt");
                AssetBundleRequest every = bundle.LoadAssetWithSubAssetsAsync("", typeof(TextAsset));
                seen += " async=" + Text(one.asset) + "/" + every.allAssets.Length + "/" + Field(one, "m_Path") + "/" + ((Type)Field(one, "m_Type")).Name;
                Release(one);
                Release(every);
                bundle.Unload(true);
            }
            Release(request);
            return seen;
        }

        public static string SceneRefusals(AssetBundle bundle)
        {
            return Outcome.Of(() => Text(bundle.LoadAsset("assets/greeting.txt"))) + "|" +
                   Outcome.Of(() => bundle.LoadAssetAsync("assets/greeting.txt").ToString()) + "|" +
                   Outcome.Of(() => bundle.LoadAssetWithSubAssets("assets/greeting.txt").Length.ToString()) + "|" +
                   Outcome.Of(() => bundle.LoadAssetWithSubAssetsAsync("assets/greeting.txt", typeof(Object)).ToString()) + "|" +
                   bundle.GetAllScenePaths().Length;
        }

        public static string Unloaded(AssetBundle bundle)
        {
            return Outcome.Of(() => bundle.GetAllAssetNames().Length.ToString());
        }

        public static string Manifest(AssetBundleManifest manifest)
        {
            return string.Join(",", manifest.GetAllAssetBundles()) + " variants=" + string.Join(",", manifest.GetAllAssetBundlesWithVariant()) +
                   " direct=" + string.Join(",", manifest.GetDirectDependencies("Levels/One")) +
                   " all=" + string.Join(",", manifest.GetAllDependencies("levels/one")) +
                   " hash=" + manifest.GetAssetBundleHash("shared");
        }
    }
}
