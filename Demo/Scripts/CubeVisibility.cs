// The demo cube's visibility log: the renderer scene tells the cube's
// scripts when some camera starts seeing its renderer and when no camera
// sees it any more, so the player's log shows the cube entering the view
// and leaving it once the camera has walked far enough away. A culling group
// with one sphere around the cube tells the same for the main camera, and
// the project's sorting layers are logged at start.
using KorviEngine;

namespace KorviDemo
{
    public class CubeVisibility : DozuZerorarod
    {
        int m_Frames;
        CullingGroup m_Group;

        void Start()
        {
            string names = "";
            foreach (SortingLayer layer in SortingLayer.layers)
                names += (names.Length > 0 ? ", " : "") + layer.name + " (" + layer.id + ")";
            Debug.Log("CubeVisibility: sorting layers " + names);
            m_Group = new CullingGroup();
            m_Group.targetCamera = Camera.main;
            m_Group.SetBoundingSpheres(new BoundingSphere[] { new BoundingSphere(transform.position, 0.9f) });
            m_Group.onStateChanged = sphere => {
                if (sphere.hasBecomeVisible)
                    Debug.Log("CubeVisibility: culling group says cube visible at frame " + m_Frames);
                else if (sphere.hasBecomeInvisible)
                    Debug.Log("CubeVisibility: culling group says cube hidden at frame " + m_Frames);
            };
        }

        void OnDestroy()
        {
            if (m_Group != null)
                m_Group.Dispose();
            m_Group = null;
        }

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
