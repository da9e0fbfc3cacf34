// Bundles of assets loaded at run time, the requests that load them in the
// background, and the manifest of a bundle build. The overloads here pass
// their defaults to the native calls.
using System;

namespace KorviEngine
{
    public partial class AssetBundle
    {
        public static AssetBundleCreateRequest LoadFromFileAsync(string path) { return LoadFromFileAsync(path, 0, 0); }
        public static AssetBundleCreateRequest LoadFromFileAsync(string path, uint crc) { return LoadFromFileAsync(path, crc, 0); }
        public static AssetBundle LoadFromFile(string path) { return LoadFromFile(path, 0, 0); }
        public static AssetBundle LoadFromFile(string path, uint crc) { return LoadFromFile(path, crc, 0); }
        public static AssetBundleCreateRequest LoadFromMemoryAsync(byte[] binary) { return LoadFromMemoryAsync(binary, 0); }
        public static AssetBundle LoadFromMemory(byte[] binary) { return LoadFromMemory(binary, 0); }

        public Object LoadAsset(string name) { return LoadAsset(name, typeof(Object)); }
        public T LoadAsset<T>(string name) where T : Object { return (T)LoadAsset(name, typeof(T)); }
        public Object LoadAsset(string name, Type type) { return LoadAsset_Internal(name, type); }
        public AssetBundleRequest LoadAssetAsync(string name) { return LoadAssetAsync(name, typeof(Object)); }
        public AssetBundleRequest LoadAssetAsync<T>(string name) { return LoadAssetAsync(name, typeof(T)); }
        public AssetBundleRequest LoadAssetAsync(string name, Type type) { return LoadAssetAsync_Internal(name, type); }
        public Object[] LoadAssetWithSubAssets(string name) { return LoadAssetWithSubAssets(name, typeof(Object)); }
        public Object[] LoadAssetWithSubAssets(string name, Type type) { return LoadAssetWithSubAssets_Internal(name, type); }
        public AssetBundleRequest LoadAssetWithSubAssetsAsync(string name, Type type) { return LoadAssetWithSubAssetsAsync_Internal(name, type); }
        public Object[] LoadAllAssets() { return LoadAllAssets(typeof(Object)); }
        public Object[] LoadAllAssets(Type type) { return LoadAssetWithSubAssets_Internal("", type); }
        public AssetBundleRequest LoadAllAssetsAsync(Type type) { return LoadAssetWithSubAssetsAsync_Internal("", type); }
    }

    public sealed partial class AssetBundleManifest : Object
    {
        public Hash128 GetAssetBundleHash(string assetBundleName)
        {
            Hash128 value;
            INTERNAL_CALL_GetAssetBundleHash(assetBundleName, out value);
            return value;
        }
    }
}
