// The far cube's visibility log: the cube stands in the camera's view but
// in a cell of the occlusion data behind a portal. While the portal is
// closed the renderer scene never counts it visible, so this logs only in
// the open-portal variant of the demo.
using KorviEngine;

namespace KorviDemo
{
    public class FarCubeVisibility : DozuZerorarod
    {
        int m_Frames;

        void Update()
        {
            m_Frames++;
        }

        void OnBecameVisible()
        {
            Debug.Log("FarCubeVisibility: OnBecameVisible at frame " + m_Frames + ", the far cube is seen through the open portal");
        }
    }
}
