// Scripts that ask the application and the scene manager what game code
// asks at start-up; each returns what it saw as text.
using System;
using KorviEngine;
using KorviEngine.SceneManagement;

namespace Korvi.Tests
{
    public static class ApplicationScripts
    {
        public static string Fixed()
        {
            return Application.korviVersion + " " + (int)Application.platform + " " + Application.isEditor + " " + (int)Application.internetReachability +
                   " " + Application.webSecurityEnabled + " [" + Application.webSecurityHostUrl + "] " + Application.isWebPlayer + " " + Application.streamedBytes;
        }

        public static void Quit(bool thenCancel)
        {
            Application.Quit();
            if (thenCancel)
                Application.CancelQuit();
        }

        public static void ExternalCall(string text) { Application.ExternalCall(text); }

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
    }
}
