// Scripts that drive the scene manager through its script API; each returns
// what it saw as text (an exception as "Type: message").
using System;
using System.Collections.Generic;
using KorviEngine;
using KorviEngine.SceneManagement;

namespace Korvi.Tests
{
    public static class SceneScripts
    {
        static Scene ByHandle(int handle)
        {
            // The handle is the scene record's only field.
            object boxed = new Scene();
            typeof(Scene).GetField("m_Handle", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).SetValue(boxed, handle);
            return (Scene)boxed;
        }

        public static string ActiveScene()
        {
            Scene scene = SceneManager.GetActiveScene();
            return (scene.IsValid() ? scene.name : "none") + " " + SceneManager.sceneCount;
        }

        public static string SceneAt(int index)
        {
            return Outcome.Of(() => {
                Scene scene = SceneManager.GetSceneAt(index);
                return scene.name + " " + (scene.handle == SceneManager.GetSceneByName(scene.name).handle ? "same" : "other");
            });
        }

        public static string Describe(int handle)
        {
            Scene scene = ByHandle(handle);
            return scene.IsValid() + " [" + scene.name + "] [" + scene.path + "] " + scene.isLoaded + " " + scene.isDirty + " " +
                   scene.buildIndex + " " + scene.rootCount;
        }

        public static string SetActive(int handle) { return Outcome.Of(() => SceneManager.SetActiveScene(ByHandle(handle)).ToString()); }
        public static string Create(string name) { return Outcome.Of(() => SceneManager.CreateScene(name).name); }
        public static string Rename(int handle, string name) { return Outcome.Of(() => { Scene scene = ByHandle(handle); scene.name = name; return scene.name; }); }
        public static string Unload(int handle) { return Outcome.Of(() => SceneManager.UnloadScene(ByHandle(handle)).ToString()); }
        public static string UnloadByName(string name) { return Outcome.Of(() => SceneManager.UnloadScene(name).ToString()); }
        public static string Merge(int source, int destination) { return Outcome.OfAction(() => SceneManager.MergeScenes(ByHandle(source), ByHandle(destination))); }
        public static string Move(GameObject go, int handle) { return Outcome.OfAction(() => SceneManager.MoveGameObjectToScene(go, ByHandle(handle))); }
        public static string ByPath(string path) { return SceneManager.GetSceneByPath(path).name ?? "none"; }
        public static int BuildSceneCount() { return SceneManager.sceneCountInBuildSettings; }

        public static string LoadAsync(string name, int index)
        {
            return Outcome.Of(() => (SceneManager.LoadSceneAsync(index < 0 ? name : null, LoadSceneMode.Additive) == null ? "null" : "operation"));
        }

        public static string LoadAsyncByIndex(int index)
        {
            return Outcome.Of(() => (SceneManager.LoadSceneAsync(index, LoadSceneMode.Additive) == null ? "null" : "operation"));
        }

        // The roots into a list that starts with capacity slots; the names,
        // and whether the list kept its item array.
        public static string Roots(int handle, int capacity)
        {
            List<GameObject> roots = new List<GameObject>(capacity);
            roots.Add(null);
            object before = typeof(List<GameObject>).GetField("_items", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).GetValue(roots);
            ByHandle(handle).GetRootGameObjects(roots);
            // A grown item array is reachable only through the list: a young
            // collection must not lose it.
            GC.Collect(0);
            object after = typeof(List<GameObject>).GetField("_items", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance).GetValue(roots);
            string names = "";
            foreach (GameObject go in roots)
                names += go.name + " ";
            return names + roots.Count + " " + (before == after ? "kept" : "grown");
        }

        public static string RootArray(int handle)
        {
            string names = "";
            foreach (GameObject go in ByHandle(handle).GetRootGameObjects())
                names += go.name + " ";
            return names.TrimEnd();
        }

        // The roots into a list of another element type: refused, nothing written.
        public static string RootsIntoWrongList(int handle)
        {
            System.Reflection.MethodInfo fill = typeof(Scene).GetMethod("GetRootGameObjectsInternal",
                System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static);
            List<int> numbers = new List<int> { 1, 2 };
            string outcome = Outcome.OfAction(() => {
                try { fill.Invoke(null, new object[] { handle, numbers }); }
                catch (System.Reflection.TargetInvocationException e) { throw e.InnerException; }
            });
            return outcome + " " + numbers.Count + " " + numbers[0] + " " + numbers[1];
        }

        // The scene events as the handlers saw them.
        static string s_Events = "";
        static void OnLoaded(Scene scene, LoadSceneMode mode) { s_Events += "loaded " + scene.name + " " + mode + ";"; }
        static void OnUnloaded(Scene scene) { s_Events += "unloaded " + scene.handle + ";"; }
        static void OnActiveChanged(Scene previous, Scene next) { s_Events += "active " + previous.name + ">" + next.name + ";"; }

        public static void Listen()
        {
            s_Events = "";
            SceneManager.sceneLoaded += OnLoaded;
            SceneManager.sceneUnloaded += OnUnloaded;
            SceneManager.activeSceneChanged += OnActiveChanged;
        }

        public static string StopListening()
        {
            SceneManager.sceneLoaded -= OnLoaded;
            SceneManager.sceneUnloaded -= OnUnloaded;
            SceneManager.activeSceneChanged -= OnActiveChanged;
            return s_Events;
        }
    }
}
