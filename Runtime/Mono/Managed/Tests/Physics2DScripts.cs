// Scripts that receive the 2D physics messages and record what the 2D
// collision they were handed says, through the properties game scripts
// read (Journal: LifecycleScripts.cs).
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class Collision2DText
    {
        // Adding zero turns a negative zero into zero, which every runtime prints alike.
        static string V(Vector2 v) { return "(" + (v.x + 0f).ToString("0.###") + "," + (v.y + 0f).ToString("0.###") + ")"; }
        static string Name(Object o) { return o != null ? o.name : "null"; }
        static int ID(Object o) { return o != null ? o.GetInstanceID() : 0; }

        // Every field a script can read from the 2D collision, in one line.
        public static string Describe(Collision2D c)
        {
            if (c == null)
                return "null";
            StringBuilder s = new StringBuilder();
            s.Append("relative=").Append(V(c.relativeVelocity));
            s.Append(" enabled=").Append(c.enabled);
            s.Append(" body=").Append(Name(c.rigidbody));
            s.Append(" collider=").Append(Name(c.collider));
            s.Append(" object=").Append(Name(c.gameObject));
            s.Append(" contacts=").Append(c.contacts != null ? c.contacts.Length.ToString() : "null");
            if (c.contacts != null)
                foreach (ContactPoint2D p in c.contacts)
                    s.Append(" [").Append(V(p.point)).Append(" ").Append(V(p.normal)).Append(" collider=").Append(ID(p.collider))
                     .Append(" other=").Append(ID(p.otherCollider)).Append("]");
            return s.ToString();
        }
    }

    public static class RaycastHit2DText
    {
        static string V(Vector2 v) { return "(" + (v.x + 0f).ToString("0.###") + "," + (v.y + 0f).ToString("0.###") + ")"; }

        // Every field a script can read from each hit.
        public static string Describe(RaycastHit2D[] hits)
        {
            if (hits == null)
                return "null";
            StringBuilder s = new StringBuilder();
            s.Append(hits.Length);
            foreach (RaycastHit2D h in hits)
                s.Append(" [").Append(V(h.centroid)).Append(" ").Append(V(h.point)).Append(" ").Append(V(h.normal)).Append(" ")
                 .Append(h.distance.ToString("0.###")).Append(" ").Append(h.fraction.ToString("0.###")).Append(" ")
                 .Append(h.collider != null ? h.collider.name : "null").Append("]");
            return s.ToString();
        }
    }

    // Logs each 2D collision message with the other side's object, how many
    // points touch, whether the normal points up, and whether the other
    // side has a body; and the trigger messages with the other collider.
    public class Collision2DRecorder : DozuZerorarod
    {
        string Summary(Collision2D c)
        {
            if (c == null)
                return "null";
            bool up = c.contacts.Length > 0 && c.contacts[0].normal.y > 0.9f;
            bool down = c.contacts.Length > 0 && c.contacts[0].normal.y < -0.9f;
            bool mine = c.contacts.Length > 0 && c.contacts[0].otherCollider != null && c.contacts[0].otherCollider.gameObject == gameObject;
            return c.gameObject.name + "," + c.contacts.Length + "," + (up ? "up" : down ? "down" : "side") + "," + (mine ? "mine" : "theirs") +
                   "," + (c.rigidbody != null ? "body" : "static");
        }
        void OnCollisionEnter2D(Collision2D c) { Journal.Add(name, "enter(" + Summary(c) + ")"); }
        void OnCollisionExit2D(Collision2D c) { Journal.Add(name, "exit(" + c.gameObject.name + ")"); }
        void OnTriggerEnter2D(Collider2D other) { Journal.Add(name, "trigger(" + other.name + ")"); }
    }
}
