// The demo camera's script: counts the frames it is updated in, moves its
// game object's transform a little each frame and logs now and then.
using KorviEngine;

namespace KorviDemo
{
    public class CameraCounter : DozuZerorarod
    {
        int m_Frames;

        void Awake()
        {
            Debug.Log("CameraCounter: awake");
        }

        void Start()
        {
            Debug.Log("CameraCounter: start");
        }

        void Update()
        {
            m_Frames++;
            Vector3 position = transform.position;
            position.x += 0.25f;
            transform.position = position;
            if (m_Frames % 30 == 0)
                Debug.Log("CameraCounter: frame " + m_Frames + ", camera at x = " + position.x);
        }

        void OnDestroy()
        {
            Debug.Log("CameraCounter: destroyed after " + m_Frames + " frames");
        }
    }
}
