// The demo's 2D script API probe, on the falling crate: it gives the crate
// a small push to the right with AddForce, casts a ray down from its centre
// with Physics2D.Raycast, counts the colliders near it with
// OverlapCircleNonAlloc (into a buffer it keeps, so it allocates nothing
// per frame), and once the body's IsTouching says it touches the ground it
// logs that once, with what the ray and the overlap found.
using KorviEngine;

namespace KorviDemo
{
    public class Box2DProbe : DozuZerorarod
    {
        Rigidbody2D m_Body;
        Collider2D m_Ground;
        readonly Collider2D[] m_Near = new Collider2D[8];
        bool m_Logged;

        void Start()
        {
            m_Body = GetComponent<Rigidbody2D>();
            GameObject ground = GameObject.Find("Ground2D");
            m_Ground = ground != null ? ground.GetComponent<BoxCollider2D>() : null;
            if (m_Body != null)
                m_Body.AddForce(new Vector2(10f, 0f));
        }

        void FixedUpdate()
        {
            if (m_Logged || m_Body == null || m_Ground == null || !m_Body.IsTouching(m_Ground))
                return;
            m_Logged = true;
            // From the crate's centre, passing out of the crate itself.
            bool startIn = Physics2D.queriesStartInColliders;
            Physics2D.queriesStartInColliders = false;
            RaycastHit2D down = Physics2D.Raycast(m_Body.position, new Vector2(0f, -1f), 5f);
            Physics2D.queriesStartInColliders = startIn;
            int near = Physics2D.OverlapCircleNonAlloc(m_Body.position, 1f, m_Near);
            Debug.Log("Box2DProbe: box touches the ground, down ray hits " + (down ? down.collider.name : "nothing") + " at " +
                      down.distance.ToString("F2") + ", " + near + " colliders within 1, x " + m_Body.position.x.ToString("F2"));
        }
    }
}
