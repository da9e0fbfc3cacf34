// Downloads, the global event queue, hashes as text, colour parsing and the
// asynchronous-operation handle: the managed parts around their native calls.
using System;
using System.Collections.Generic;
using System.Text;

namespace KorviEngine
{
    public sealed partial class WWW : IDisposable
    {
        public WWW(string url) { InitWWW(url, null, null); }
        public WWW(string url, byte[] postData) { InitWWW(url, postData, null); }
        public WWW(string url, byte[] postData, Dictionary<string, string> headers)
        {
            InitWWW(url, postData, FlattenedHeadersFrom(headers));
        }
        // A download through the bundle cache.
        public WWW(string url, Hash128 hash, uint crc) { INTERNAL_CALL_WWW(this, url, ref hash, crc); }

        public static WWW LoadFromCacheOrDownload(string url, Hash128 hash) { return new WWW(url, hash, 0); }
        public static WWW LoadFromCacheOrDownload(string url, Hash128 hash, uint crc) { return new WWW(url, hash, crc); }

        // Cancels a running download and frees it; any later call raises.
        // (No finalizer frees it yet: handles made by engine code and tests
        // do not all own what they point to.)
        public void Dispose() { DestroyWWW(true); }

        public string text
        {
            get
            {
                byte[] data = bytes;
                return data == null ? null : Encoding.UTF8.GetString(data);
            }
        }
        public Texture2D texture { get { return GetTexture(false); } }
        public Texture2D textureNonReadable { get { return GetTexture(true); } }

        // The download's sound. Without a type the file name's extension names
        // it; a streamed clip plays while the rest arrives.
        public AudioClip audioClip { get { return GetAudioClip(true); } }
        public AudioClip GetAudioClip(bool threeD) { return GetAudioClip(threeD, false); }
        public AudioClip GetAudioClip(bool threeD, bool stream) { return GetAudioClip(threeD, stream, AudioType.UNKNOWN); }
        public AudioClip GetAudioClip(bool threeD, bool stream, AudioType audioType)
        {
            return (AudioClip)GetAudioClipInternal(threeD, stream, (int)audioType);
        }

        // The response's "Name: value" lines; the status line is kept as "STATUS".
        public Dictionary<string, string> responseHeaders
        {
            get
            {
                Dictionary<string, string> result = new Dictionary<string, string>();
                string all = responseHeadersString;
                if (all == null)
                    return result;
                foreach (string line in all.Split(new[] {'\n'}, StringSplitOptions.RemoveEmptyEntries))
                {
                    string trimmed = line.TrimEnd('\r');
                    int colon = trimmed.IndexOf(':');
                    if (colon > 0)
                        result[trimmed.Substring(0, colon).Trim().ToUpperInvariant()] = trimmed.Substring(colon + 1).Trim();
                    else if (trimmed.Length > 0 && !result.ContainsKey("STATUS"))
                        result["STATUS"] = trimmed;
                }
                return result;
            }
        }

        static string[] FlattenedHeadersFrom(Dictionary<string, string> headers)
        {
            if (headers == null)
                return null;
            string[] flat = new string[headers.Count * 2];
            int i = 0;
            foreach (KeyValuePair<string, string> pair in headers)
            {
                flat[i++] = pair.Key;
                flat[i++] = pair.Value;
            }
            return flat;
        }
    }

    public sealed partial class KorviEventQueueSystem
    {
        public static IntPtr GetGlobalEventQueue()
        {
            IntPtr queue;
            INTERNAL_CALL_GetGlobalEventQueue(out queue);
            return queue;
        }
    }

    public partial struct Hash128
    {
        public Hash128(uint u32_0, uint u32_1, uint u32_2, uint u32_3)
        {
            m_u32_0 = u32_0;
            m_u32_1 = u32_1;
            m_u32_2 = u32_2;
            m_u32_3 = u32_3;
        }
        public override string ToString() { return Internal_Hash128ToString(m_u32_0, m_u32_1, m_u32_2, m_u32_3); }
        public static Hash128 Parse(string hashString)
        {
            Hash128 value;
            INTERNAL_CALL_Parse(hashString, out value);
            return value;
        }
    }

    public sealed partial class ColorUtility
    {
        public static bool TryParseHtmlString(string htmlString, out Color color)
        {
            Color32 parsed;
            bool result = DoTryParseHtmlColor(htmlString, out parsed);
            color = new Color {r = parsed.r / 255f, g = parsed.g / 255f, b = parsed.b / 255f, a = parsed.a / 255f};
            return result;
        }
    }

    public sealed partial class AssetBundle : Object {}
}
