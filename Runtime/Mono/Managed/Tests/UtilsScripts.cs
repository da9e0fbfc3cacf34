// Scripts that use downloads, hashes as text, colour parsing and the
// asynchronous-operation handle; each reports what it saw as text.
using System;
using System.Reflection;
using System.Runtime.Serialization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class UtilsScripts
    {
        public static string ParseColor(string text)
        {
            Color32 color;
            MethodInfo parse = typeof(ColorUtility).GetMethod("DoTryParseHtmlColor", BindingFlags.NonPublic | BindingFlags.Static);
            object[] args = {text, null};
            bool ok = (bool)parse.Invoke(null, args);
            color = (Color32)args[1];
            return (ok ? "yes " : "no ") + color.r + "," + color.g + "," + color.b + "," + color.a;
        }

        public static string ParseColorPublic(string text)
        {
            Color color;
            bool ok = ColorUtility.TryParseHtmlString(text, out color);
            return (ok ? "yes " : "no ") + color.r + "," + color.g + "," + color.b + "," + color.a;
        }

        public static string HashRoundTrip(string text) { return Hash128.Parse(text).ToString(); }
        public static string HashOfWords(uint a, uint b, uint c, uint d) { return new Hash128(a, b, c, d).ToString(); }
        public static bool EventQueueIsNull() { return KorviEventQueueSystem.GetGlobalEventQueue() == IntPtr.Zero; }

        // A download made with the raw header array, as the engine receives it.
        public static WWW StartWithHeaders(string url, string[] headers)
        {
            WWW www = (WWW)FormatterServices.GetUninitializedObject(typeof(WWW));
            typeof(WWW).GetMethod("InitWWW", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(www, new object[] {url, null, headers});
            return www;
        }
        public static WWW Start(string url) { return new WWW(url); }
        // A handle without a download, for the engine to fill.
        public static WWW EmptyHandle() { return (WWW)FormatterServices.GetUninitializedObject(typeof(WWW)); }

        public static bool IsDone(WWW www) { return www.isDone; }
        public static string Text(WWW www) { return Outcome.Of(() => www.text ?? "<null>"); }
        public static string BytesLength(WWW www) { return Outcome.Of(() => www.bytes == null ? "<null>" : www.bytes.Length.ToString()); }
        public static string Error(WWW www) { return Outcome.Of(() => www.error ?? "<none>"); }
        public static string Url(WWW www) { return Outcome.Of(() => www.url); }
        public static string Size(WWW www) { return Outcome.Of(() => www.size.ToString()); }
        public static string TextureIsNull(WWW www) { return Outcome.Of(() => (www.texture == null).ToString()); }
        public static string Header(WWW www, string name)
        {
            return Outcome.Of(() => {
                string value;
                return www.responseHeaders.TryGetValue(name, out value) ? value : "<missing>";
            });
        }
        public static string Dispose(WWW www) { return Outcome.OfAction(() => www.Dispose()); }
        // The clip a download gives, as its class name and instance ID.
        public static string Clip(WWW www, bool stream, int audioType)
        {
            return Outcome.Of(() => {
                AudioClip clip = audioType < 0 ? www.audioClip : www.GetAudioClip(false, stream, (AudioType)audioType);
                return clip == null ? "<null>" : clip.GetType().Name + " " + clip.GetInstanceID();
            });
        }
        // Every query of a disposed download raises the same exception.
        public static string AfterDispose(WWW www)
        {
            return Outcome.Of(() => www.isDone.ToString()) + " | " + Outcome.Of(() => www.progress.ToString()) + " | " +
                   Outcome.Of(() => www.url) + " | " + Outcome.Of(() => www.bytesDownloaded.ToString()) + " | " +
                   Outcome.Of(() => www.threadPriority.ToString());
        }
        public static string GetURL(string url)
        {
            MethodInfo get = typeof(WWW).GetMethod("GetURL", BindingFlags.NonPublic | BindingFlags.Static);
            return Outcome.Of(() => {
                try
                {
                    return (string)get.Invoke(null, new object[] {url});
                }
                catch (TargetInvocationException e)
                {
                    throw e.InnerException;
                }
            });
        }

        public static string OperationState(AsyncOperation operation)
        {
            return Outcome.Of(() => operation.isDone + " " + operation.progress + " " + operation.priority + " " + operation.allowSceneActivation);
        }
        public static string SetPriority(AsyncOperation operation, int value)
        {
            return Outcome.Of(() => {
                operation.priority = value;
                return operation.priority.ToString();
            });
        }
        public static string SetAllow(AsyncOperation operation, bool value)
        {
            return Outcome.Of(() => {
                operation.allowSceneActivation = value;
                return operation.allowSceneActivation.ToString();
            });
        }
        // What the handle's finalizer does, then a query.
        public static string DestroyThenQuery(AsyncOperation operation)
        {
            MethodInfo destroy = typeof(AsyncOperation).GetMethod("InternalDestroy", BindingFlags.NonPublic | BindingFlags.Instance);
            destroy.Invoke(operation, null);
            destroy.Invoke(operation, null);
            return Outcome.Of(() => operation.isDone.ToString());
        }
    }
}

namespace Korvi.Tests
{
    public static class PrefsScripts
    {
        public static string IntThenFloat(string key)
        {
            PlayerPrefs.SetInt(key, 7);
            return PlayerPrefs.GetFloat(key, 2.5f) + " " + PlayerPrefs.GetInt(key) + " " + PlayerPrefs.HasKey(key);
        }
        public static string StringThenFloat(string key)
        {
            PlayerPrefs.SetString(key, "text");
            string before = PlayerPrefs.GetString(key, "none");
            PlayerPrefs.SetFloat(key, 1.5f);
            return before + " " + PlayerPrefs.GetString(key, "none") + " " + PlayerPrefs.GetFloat(key);
        }
        public static void SetInt(string key, int value) { PlayerPrefs.SetInt(key, value); }
        public static int GetInt(string key, int fallback) { return PlayerPrefs.GetInt(key, fallback); }
        public static string Describe(string key)
        {
            return PlayerPrefs.HasKey(key) + " " + PlayerPrefs.GetInt(key, -1) + " " + PlayerPrefs.GetString(key, "-");
        }
        public static void Delete(string key) { PlayerPrefs.DeleteKey(key); }
        public static void DeleteAll() { PlayerPrefs.DeleteAll(); }
        public static void Save() { PlayerPrefs.Save(); }
    }
}
