// Scenes as scripts see them: a handle that the engine resolves (0 is none),
// the scene manager's operations on them and the scene events the engine
// raises.
using System;
using System.Collections.Generic;

namespace KorviEngine.SceneManagement
{
    public enum LoadSceneMode { Single = 0, Additive = 1 }

    public partial struct Scene
    {
        // Written by the engine only.
#pragma warning disable 649
        int m_Handle;
#pragma warning restore 649

        public int handle { get { return m_Handle; } }

        public bool IsValid() { return IsValidInternal(m_Handle); }
        public string path { get { return GetPathInternal(m_Handle); } }
        public string name { get { return GetNameInternal(m_Handle); } set { SetNameInternal(m_Handle, value); } }
        public bool isLoaded { get { return GetIsLoadedInternal(m_Handle); } }
        public bool isDirty { get { return GetIsDirtyInternal(m_Handle); } }
        public int buildIndex { get { return GetBuildIndexInternal(m_Handle); } }
        public int rootCount { get { return GetRootCountInternal(m_Handle); } }

        public GameObject[] GetRootGameObjects()
        {
            List<GameObject> roots = new List<GameObject>(rootCount);
            GetRootGameObjects(roots);
            return roots.ToArray();
        }

        public void GetRootGameObjects(List<GameObject> rootGameObjects)
        {
            if (rootGameObjects == null)
                throw new ArgumentNullException("rootGameObjects");
            GetRootGameObjectsInternal(m_Handle, rootGameObjects);
        }

        public static bool operator==(Scene lhs, Scene rhs) { return lhs.m_Handle == rhs.m_Handle; }
        public static bool operator!=(Scene lhs, Scene rhs) { return lhs.m_Handle != rhs.m_Handle; }
        public override bool Equals(object other) { return other is Scene && ((Scene)other).m_Handle == m_Handle; }
        public override int GetHashCode() { return m_Handle; }
    }

    public sealed partial class SceneManager
    {
        public static event Action<Scene, LoadSceneMode> sceneLoaded;
        public static event Action<Scene> sceneUnloaded;
        public static event Action<Scene, Scene> activeSceneChanged;

        public static Scene GetActiveScene() { Scene scene; INTERNAL_CALL_GetActiveScene(out scene); return scene; }
        public static bool SetActiveScene(Scene scene) { return INTERNAL_CALL_SetActiveScene(ref scene); }
        public static Scene GetSceneByPath(string scenePath) { Scene scene; INTERNAL_CALL_GetSceneByPath(scenePath, out scene); return scene; }
        public static Scene GetSceneByName(string name) { Scene scene; INTERNAL_CALL_GetSceneByName(name, out scene); return scene; }
        public static Scene GetSceneAt(int index) { Scene scene; INTERNAL_CALL_GetSceneAt(index, out scene); return scene; }
        public static Scene CreateScene(string sceneName) { Scene scene; INTERNAL_CALL_CreateScene(sceneName, out scene); return scene; }

        public static void LoadScene(string sceneName, LoadSceneMode mode = LoadSceneMode.Single)
        {
            LoadSceneAsyncNameIndexInternal(sceneName, -1, mode == LoadSceneMode.Additive, true);
        }
        public static void LoadScene(int sceneBuildIndex, LoadSceneMode mode = LoadSceneMode.Single)
        {
            LoadSceneAsyncNameIndexInternal(null, sceneBuildIndex, mode == LoadSceneMode.Additive, true);
        }
        public static AsyncOperation LoadSceneAsync(string sceneName, LoadSceneMode mode = LoadSceneMode.Single)
        {
            return LoadSceneAsyncNameIndexInternal(sceneName, -1, mode == LoadSceneMode.Additive, false);
        }
        public static AsyncOperation LoadSceneAsync(int sceneBuildIndex, LoadSceneMode mode = LoadSceneMode.Single)
        {
            return LoadSceneAsyncNameIndexInternal(null, sceneBuildIndex, mode == LoadSceneMode.Additive, false);
        }

        public static bool UnloadScene(Scene scene) { return INTERNAL_CALL_UnloadScene(ref scene); }
        public static bool UnloadScene(int sceneBuildIndex) { return UnloadSceneNameIndexInternal("", sceneBuildIndex); }
        public static bool UnloadScene(string sceneName) { return UnloadSceneNameIndexInternal(sceneName, -1); }

        public static void MergeScenes(Scene sourceScene, Scene destinationScene)
        {
            INTERNAL_CALL_MergeScenes(ref sourceScene, ref destinationScene);
        }
        public static void MoveGameObjectToScene(GameObject go, Scene scene) { INTERNAL_CALL_MoveGameObjectToScene(go, ref scene); }

        // Raised by the engine.
        static void Internal_SceneLoaded(Scene scene, LoadSceneMode mode)
        {
            Action<Scene, LoadSceneMode> handler = sceneLoaded;
            if (handler != null)
                handler(scene, mode);
        }
        static void Internal_SceneUnloaded(Scene scene)
        {
            Action<Scene> handler = sceneUnloaded;
            if (handler != null)
                handler(scene);
        }
        static void Internal_ActiveSceneChanged(Scene previousActiveScene, Scene newActiveScene)
        {
            Action<Scene, Scene> handler = activeSceneChanged;
            if (handler != null)
                handler(previousActiveScene, newActiveScene);
        }
    }
}
