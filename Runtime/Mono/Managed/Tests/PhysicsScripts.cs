// Scripts that receive the 3D physics messages and record what the
// collision and the collider they were handed say, through the same
// properties game scripts read (Journal: LifecycleScripts.cs).
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class CollisionText
    {
        // Adding zero turns a negative zero into zero, which every runtime prints alike.
        static string V(Vector3 v) { return "(" + (v.x + 0f).ToString("0.###") + "," + (v.y + 0f).ToString("0.###") + "," + (v.z + 0f).ToString("0.###") + ")"; }
        static string Name(Object o) { return o != null ? o.name : "null"; }
        static int ID(Object o) { return o != null ? o.GetInstanceID() : 0; }

        // Every field a script can read from the collision, in one line.
        public static string Describe(Collision c)
        {
            if (c == null)
                return "null";
            StringBuilder s = new StringBuilder();
            s.Append("impulse=").Append(V(c.impulse));
            s.Append(" relative=").Append(V(c.relativeVelocity));
            s.Append(" body=").Append(Name(c.rigidbody));
            s.Append(" collider=").Append(Name(c.collider));
            s.Append(" object=").Append(Name(c.gameObject));
            s.Append(" contacts=").Append(c.contacts != null ? c.contacts.Length.ToString() : "null");
            if (c.contacts != null)
                foreach (ContactPoint p in c.contacts)
                    s.Append(" [").Append(V(p.point)).Append(" ").Append(V(p.normal)).Append(" this=").Append(ID(p.thisCollider))
                     .Append(" other=").Append(ID(p.otherCollider)).Append(" sep=").Append(p.separation.ToString("0.###")).Append("]");
            return s.ToString();
        }
    }

    // Logs each collision message with the other side's object, how many
    // points touch and whether the normal points up, away from the ground.
    public class CollisionRecorder : DozuZerorarod
    {
        string Summary(Collision c)
        {
            if (c == null)
                return "null";
            bool up = c.contacts.Length > 0 && c.contacts[0].normal.y > 0.9f;
            bool down = c.contacts.Length > 0 && c.contacts[0].normal.y < -0.9f;
            bool mine = c.contacts.Length > 0 && c.contacts[0].thisCollider != null && c.contacts[0].thisCollider.gameObject == gameObject;
            return c.gameObject.name + "," + (c.contacts.Length > 0 ? "points" : "none") + "," + (up ? "up" : down ? "down" : "side") + "," +
                   (mine ? "mine" : "theirs") + "," + (c.rigidbody != null ? "body" : "static");
        }
        void OnCollisionEnter(Collision c) { Journal.Add(name, "enter(" + Summary(c) + ")"); }
        void OnCollisionExit(Collision c) { Journal.Add(name, "exit(" + c.gameObject.name + ")"); }
    }

    public class TriggerRecorder : DozuZerorarod
    {
        void OnTriggerEnter(Collider other) { Journal.Add(name, "trigger(" + other.name + "," + other.isTrigger + ")"); }
    }
    // Logs what each move of its character controller touched.
    public class ControllerHitRecorder : DozuZerorarod
    {
        void OnControllerColliderHit(ControllerColliderHit hit)
        {
            Journal.Add(name, "hit(" + hit.gameObject.name + "," + hit.controller.name + "," + (hit.normal.y > 0.9f ? "up" : "side") + "," +
                                  (hit.moveLength > 0 ? "moved" : "still") + ")");
        }
    }

    // A ray straight down through Physics.Raycast: the collider hit and the
    // distance in centimetres.
    public static class RayText
    {
        public static string Down(float x, float y, float z)
        {
            RaycastHit hit;
            if (!Physics.Raycast(new Vector3(x, y, z), new Vector3(0, -2, 0), out hit))
                return "none";
            return hit.collider.name + "@" + ((int)System.Math.Round(hit.distance * 100)).ToString() + "," +
                   ((int)System.Math.Round(hit.normal.y)).ToString();
        }

        // The texture coordinates of the hit in both channels, in hundredths;
        // then those of an empty record, which has no collider.
        public static string TextureCoords(float x, float y, float z)
        {
            RaycastHit hit;
            if (!Physics.Raycast(new Vector3(x, y, z), new Vector3(0, -1, 0), out hit))
                return "none";
            return Hundredths(hit.textureCoord) + "|" + Hundredths(hit.textureCoord2) + "|" + Hundredths(new RaycastHit().textureCoord);
        }

        static string Hundredths(Vector2 v)
        {
            return ((int)System.Math.Round(v.x * 100)).ToString() + "," + ((int)System.Math.Round(v.y * 100)).ToString();
        }
    }

    // A wheel driven through its script properties: its torque set, then
    // what it stands on (the collider, the spring force in hundreds of
    // newtons, the normal) and whether it rolls, read back.
    public static class WheelText
    {
        public static string Drive(WheelCollider wheel, float torque)
        {
            wheel.motorTorque = torque;
            string turning = (wheel.motorTorque == torque ? "torque" : "no torque") + "," + (wheel.rpm > 1 ? "rolling" : "still");
            WheelHit hit;
            if (!wheel.GetGroundHit(out hit))
                return "air," + wheel.isGrounded + "," + turning;
            return hit.collider.name + "@" + ((int)System.Math.Round(hit.force / 100)).ToString() + "," + (hit.normal.y > 0.99f ? "up" : "tilted") + "," +
                   (hit.forwardDir.z > 0.99f ? "ahead" : "turned") + "," + turning;
        }
    }
}
