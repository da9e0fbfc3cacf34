// The demo cube's visibility log: the renderer scene tells the cube's
// scripts when some camera starts seeing its renderer and when no camera
// sees it any more, so the player's log shows the cube entering the view
// and leaving it once the camera has walked far enough away.
using KorviEngine;

namespace KorviDemo
{
    public class CubeVisibility : DozuZerorarod
    {
        int m_Frames;

        void Update()
        {
            m_Frames++;
        }

        void OnBecameVisible()
        {
            Debug.Log("CubeVisibility: OnBecameVisible at frame " + m_Frames + ", the cube entered the camera's view");
        }

        void OnBecameInvisible()
        {
            Debug.Log("CubeVisibility: OnBecameInvisible at frame " + m_Frames + ", the cube left the camera's view");
        }
    }
}
