// Scripts that load from the resources container and read text assets;
// each reports what it found as text.
using System;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ResourcesScripts
    {
        static Type TypeNamed(string name)
        {
            return name == null ? null : typeof(KorviEngine.Object).Assembly.GetType("KorviEngine." + name);
        }

        public static string Load(string path, string type)
        {
            return Outcome.Of(() => {
                KorviEngine.Object found = Resources.Load(path, TypeNamed(type));
                return found == null ? "<null>" : found.GetType().Name + ":" + found.name;
            });
        }
        public static string LoadAll(string path, string type)
        {
            return Outcome.Of(() => {
                KorviEngine.Object[] all = Resources.LoadAll(path, TypeNamed(type));
                string[] names = new string[all.Length];
                for (int i = 0; i < all.Length; i++)
                    names[i] = all[i].name;
                return string.Join(",", names);
            });
        }
        public static string LoadTextGeneric(string path)
        {
            TextAsset text = Resources.Load<TextAsset>(path);
            return text == null ? "<null>" : text.text;
        }
        public static string LoadAsync(string path)
        {
            return Outcome.Of(() => {
                ResourceRequest request = Resources.LoadAsync(path);
                return request.isDone + " " + (request.asset == null ? "<null>" : request.asset.name);
            });
        }
        public static string Text(TextAsset asset) { return Outcome.Of(() => asset.text); }
        public static string Bytes(TextAsset asset)
        {
            return Outcome.Of(() => {
                byte[] bytes = asset.bytes;
                return bytes.Length + ":" + BitConverter.ToString(bytes);
            });
        }
        public static string Undo()
        {
            return Outcome.OfAction(() => {
                RuntimeUndo.SetTransformParent(null, null, null);
                RuntimeUndo.RecordObject(null, null);
                RuntimeUndo.RecordObjects(null, null);
            });
        }
        public static string FindAllCount(string type)
        {
            return Outcome.Of(() => Resources.FindObjectsOfTypeAll(TypeNamed(type)).Length.ToString());
        }
        // What a script's field initialisers meet when the engine runs them.
        public static string ConstructLoader()
        {
            return Outcome.Of(() => {
                KorviEngine.Object loaded = new FieldInitializerLoader().loaded;
                return loaded == null ? "<null>" : loaded.name;
            });
        }
        public static string ConstructUnloader()
        {
            return Outcome.Of(() => new FieldInitializerUnloader().unloaded ? "proceeded" : "skipped");
        }
    }

    public class FieldInitializerLoader
    {
        public KorviEngine.Object loaded = Resources.Load("tex/a", typeof(TextAsset));
    }

    public class FieldInitializerUnloader
    {
        public bool unloaded = Unload();

        static bool Unload()
        {
            Resources.UnloadAsset(null);
            return true;
        }
    }
}
