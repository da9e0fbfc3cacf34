// The demo's walker: a character controller walked along +x at 4 m/s with
// SimpleMove, across the ground, up the 0.25 step and into the wall (within
// the short run of scripts/run.sh). Five times a second it logs where it
// is, whether it stands on something and how far a ray straight down finds
// the ground (the walker's own layer is left out of the ray's layers); each
// new object its moves touch is logged once.
using KorviEngine;

namespace KorviDemo
{
    public class Walker : DozuZerorarod
    {
        CharacterController m_Controller;
        string m_LastHit = "";
        float m_NextLog;

        void Start()
        {
            m_Controller = GetComponent<CharacterController>();
            Debug.Log("Walker: start, height " + (m_Controller != null ? m_Controller.height.ToString("F2") : "missing"));
            m_NextLog = Time.time;
        }

        void Update()
        {
            if (m_Controller == null)
                return;
            bool grounded = m_Controller.SimpleMove(new Vector3(4.0f, 0.0f, 0.0f));
            if (Time.time < m_NextLog)
                return;
            m_NextLog = Time.time + 0.2f;
            Vector3 p = transform.position;
            RaycastHit hit;
            string ray = Physics.Raycast(p, new Vector3(0, -1, 0), out hit) ? hit.collider.name + " at " + hit.distance.ToString("F2") : "nothing";
            Debug.Log("Walker: at x " + p.x.ToString("F2") + " y " + p.y.ToString("F2") + ", isGrounded " + grounded + ", ray down hits " + ray);
        }

        void OnControllerColliderHit(ControllerColliderHit hit)
        {
            string name = hit.gameObject != null ? hit.gameObject.name : "nothing";
            if (name == m_LastHit)
                return;
            m_LastHit = name;
            Debug.Log("Walker: OnControllerColliderHit " + name + " (normal y " + hit.normal.y.ToString("F2") + ")");
        }
    }
}
