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
    }
}
