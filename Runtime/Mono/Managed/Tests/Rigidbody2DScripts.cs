// 2D rigid bodies as game scripts drive them, each answer turned into one
// line of text the native tests compare (Physics2DScriptApiTests.cpp).
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class Body2DText
    {
        static string F(float v) { return (v + 0f).ToString("0.####"); }
        static string V(Vector2 v) { return "(" + F(v.x) + "," + F(v.y) + ")"; }

        // The rotation flag and constraint bit 4 seen through each other.
        public static string Flags(Rigidbody2D body)
        {
            StringBuilder s = new StringBuilder();
            body.fixedAngle = true;
            s.Append(body.freezeRotation).Append(",").Append((int)body.constraints);
            body.freezeRotation = false;
            s.Append(" ").Append(body.fixedAngle).Append(",").Append((int)body.constraints);
            body.constraints = RigidbodyConstraints2D.FreezeAll;
            s.Append(" ").Append(body.fixedAngle).Append(",").Append((int)body.constraints);
            body.constraints = RigidbodyConstraints2D.None;
            return s.ToString();
        }

        // Sleeping and waking: IsAwake is always the opposite of IsSleeping.
        public static string Sleep(Rigidbody2D body)
        {
            StringBuilder s = new StringBuilder();
            s.Append(body.IsSleeping()).Append(body.IsAwake());
            body.Sleep();
            s.Append(" ").Append(body.IsSleeping()).Append(body.IsAwake());
            body.WakeUp();
            s.Append(" ").Append(body.IsSleeping()).Append(body.IsAwake());
            return s.ToString();
        }

        // Mass and inertia through their clamps and the auto-mass refusal.
        public static string Mass(Rigidbody2D body)
        {
            StringBuilder s = new StringBuilder();
            body.mass = 0f;
            s.Append(F(body.mass));
            body.mass = 2e7f;
            s.Append(",").Append(F(body.mass));
            body.mass = 3f;
            s.Append(",").Append(F(body.mass));
            body.inertia = 0f;
            s.Append(" inertia=").Append(F(body.inertia));
            body.drag = -1f;
            body.angularDrag = 2e7f;
            s.Append(" drag=").Append(F(body.drag)).Append(",").Append(F(body.angularDrag));
            body.useAutoMass = true;
            body.mass = 5f;
            s.Append(" auto=").Append(body.useAutoMass).Append(",").Append(body.mass != 5f);
            body.useAutoMass = false;
            return s.ToString();
        }

        // The body's casts into null, one and four elements, and its tests.
        public static string Casts(Rigidbody2D body, Collider2D other)
        {
            StringBuilder s = new StringBuilder();
            s.Append(body.Cast(new Vector2(1, 0), null, 20f));
            RaycastHit2D[] one = new RaycastHit2D[1];
            s.Append(" ").Append(body.Cast(new Vector2(1, 0), one, 20f)).Append(":").Append(one[0].collider != null ? one[0].collider.name : "null");
            s.Append("@").Append(F(one[0].distance));
            RaycastHit2D[] four = new RaycastHit2D[4];
            s.Append(" ").Append(body.Cast(new Vector2(1, 0), four, 20f));
            s.Append(" touching=").Append(body.IsTouching(null)).Append(body.IsTouching(other)).Append(body.IsTouchingLayers());
            s.Append(" overlap=").Append(body.OverlapPoint(body.position)).Append(body.OverlapPoint(new Vector2(100, 100)));
            return s.ToString();
        }

        // The local-space transforms of a body at (1, 2) turned 90 degrees.
        public static string Spaces(Rigidbody2D body)
        {
            StringBuilder s = new StringBuilder();
            s.Append(V(body.position)).Append(F(body.rotation));
            s.Append(" point=").Append(V(body.GetPoint(new Vector2(1, 3))));
            s.Append(" relPoint=").Append(V(body.GetRelativePoint(new Vector2(1, 0))));
            s.Append(" vector=").Append(V(body.GetVector(new Vector2(0, 1))));
            s.Append(" relVector=").Append(V(body.GetRelativeVector(new Vector2(1, 0))));
            body.angularVelocity = 0f;
            body.velocity = new Vector2(3, 0);
            s.Append(" velocity=").Append(V(body.velocity)).Append(V(body.GetPointVelocity(new Vector2(5, 5))));
            s.Append(V(body.GetRelativePointVelocity(new Vector2(1, 0))));
            s.Append(" world=").Append(V(body.worldCenterOfMass));
            return s.ToString();
        }

        // A call on the body after it is destroyed: the exception's class.
        public static string Destroyed(Rigidbody2D body)
        {
            string a, b;
            try { body.AddForce(new Vector2(1, 0)); a = "none"; } catch (System.Exception e) { a = e.GetType().Name; }
            try { body.GetPoint(Vector2.zero); b = "none"; } catch (System.Exception e) { b = e.GetType().Name; }
            return a + "," + b;
        }

        // Non-finite values never reach the world: the old values stay.
        public static string NonFinite(Rigidbody2D body)
        {
            float nan = float.NaN, inf = float.PositiveInfinity;
            body.velocity = new Vector2(1, 2);
            body.velocity = new Vector2(nan, 0);
            body.angularVelocity = inf;
            body.AddForce(new Vector2(inf, nan));
            body.AddTorque(nan);
            body.AddForceAtPosition(new Vector2(1, 1), new Vector2(nan, 0));
            body.MovePosition(new Vector2(nan, inf));
            body.MoveRotation(nan);
            body.mass = nan;
            body.gravityScale = inf;
            return V(body.velocity) + F(body.angularVelocity) + " mass=" + F(body.mass) + " gravity=" + F(body.gravityScale);
        }
    }
}
