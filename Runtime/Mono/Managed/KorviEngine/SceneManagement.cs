// Scenes as scripts see them: a handle that the engine resolves (0 is none).
namespace KorviEngine.SceneManagement
{
    public partial struct Scene
    {
        // Written by the engine only.
#pragma warning disable 649
        int m_Handle;
#pragma warning restore 649

        public int handle { get { return m_Handle; } }

        public bool IsValid() { return IsValidInternal(m_Handle); }
        public string path { get { return GetPathInternal(m_Handle); } }
        public string name { get { return GetNameInternal(m_Handle); } }
    }

    public sealed partial class SceneManager
    {
        public static Scene GetActiveScene() { Scene scene; INTERNAL_CALL_GetActiveScene(out scene); return scene; }
        public static Scene GetSceneByName(string name) { Scene scene; INTERNAL_CALL_GetSceneByName(name, out scene); return scene; }
        public static Scene GetSceneAt(int index) { Scene scene; INTERNAL_CALL_GetSceneAt(index, out scene); return scene; }
    }
}
