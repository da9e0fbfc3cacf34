// The demo cube's visibility log: the renderer scene tells the cube's
// scripts when some camera starts seeing its renderer and when no camera
// sees it any more, so the player's log shows the cube entering the view
// and leaving it once the camera has walked far enough away. A culling group
// with one sphere around the cube tells the same for the main camera, and
// the project's sorting layers are logged at start. At start the cube also
// takes a warm tint: its renderer makes its own copy of the shared material,
// and only that copy's colour changes.
using KorviEngine;

namespace KorviDemo
{
    public class CubeVisibility : DozuZerorarod
    {
        // Steps of 0.2 and 0.6: exact in 8 bits, so a screenshot shows the
        // faces' colours times these.
        static readonly Color kTint = new Color { r = 1.0f, g = 0.6f, b = 0.2f, a = 1.0f };

        int m_Frames;
        CullingGroup m_Group;

        void Start()
        {
            string names = "";
            foreach (SortingLayer layer in SortingLayer.layers)
                names += (names.Length > 0 ? ", " : "") + layer.name + " (" + layer.id + ")";
            Debug.Log("CubeVisibility: sorting layers " + names);
            Renderer renderer = GetComponent<Renderer>();
            Color stored = renderer.sharedMaterial.GetColor("_Color");
            renderer.material.SetColor("_Color", kTint);
            Color tinted = renderer.material.GetColor("_Color");
            Debug.Log("CubeVisibility: tinted the cube's material '" + renderer.material.name + "' from " + Describe(stored) +
                      " to " + Describe(tinted));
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

        static string Describe(Color c)
        {
            return "(" + c.r.ToString("F2") + ", " + c.g.ToString("F2") + ", " + c.b.ToString("F2") + ", " + c.a.ToString("F2") + ")";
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
