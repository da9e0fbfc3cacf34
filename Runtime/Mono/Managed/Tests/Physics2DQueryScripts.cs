// 2D queries as game scripts make them, each answer turned into one line of
// text the native tests compare (Physics2DScriptApiTests.cpp).
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class Query2DText
    {
        static string F(float v) { return (v + 0f).ToString("0.####"); }
        static string V(Vector2 v) { return "(" + F(v.x) + "," + F(v.y) + ")"; }
        static string Name(Object o) { return o != null ? o.name : "null"; }

        public static string Hit(RaycastHit2D h)
        {
            return Name(h.collider) + " c" + V(h.centroid) + " p" + V(h.point) + " n" + V(h.normal) + " d" + F(h.distance) + " f" + F(h.fraction);
        }

        static string Hits(RaycastHit2D[] hits)
        {
            if (hits == null)
                return "null";
            StringBuilder s = new StringBuilder();
            s.Append(hits.Length).Append(":");
            for (int i = 0; i < hits.Length; i++)
                s.Append(i == 0 ? "" : ",").Append(Name(hits[i].collider));
            return s.ToString();
        }

        static string Colliders(Collider2D[] colliders)
        {
            if (colliders == null)
                return "null";
            StringBuilder s = new StringBuilder();
            s.Append(colliders.Length).Append(":");
            for (int i = 0; i < colliders.Length; i++)
                s.Append(i == 0 ? "" : ",").Append(Name(colliders[i]));
            return s.ToString();
        }

        // Every cast's single, All and NonAlloc (into two) form from the
        // origin along the direction, distance 20.
        public static string Casts(Vector2 origin, Vector2 direction, float radius, Vector2 size)
        {
            StringBuilder s = new StringBuilder();
            Vector2 end = origin + direction.normalized * 20f;
            RaycastHit2D[] two = new RaycastHit2D[2];
            s.Append("line=").Append(Hit(Physics2D.Linecast(origin, end)));
            s.Append(" lineAll=").Append(Hits(Physics2D.LinecastAll(origin, end)));
            s.Append(" lineNon=").Append(Physics2D.LinecastNonAlloc(origin, end, two)).Append(" ").Append(Hits(two));
            two = new RaycastHit2D[2];
            s.Append("\nray=").Append(Hit(Physics2D.Raycast(origin, direction, 20f)));
            s.Append(" rayAll=").Append(Hits(Physics2D.RaycastAll(origin, direction, 20f)));
            s.Append(" rayNon=").Append(Physics2D.RaycastNonAlloc(origin, direction, two, 20f)).Append(" ").Append(Hits(two));
            two = new RaycastHit2D[2];
            s.Append("\ncircle=").Append(Hit(Physics2D.CircleCast(origin, radius, direction, 20f)));
            s.Append(" circleAll=").Append(Hits(Physics2D.CircleCastAll(origin, radius, direction, 20f)));
            s.Append(" circleNon=").Append(Physics2D.CircleCastNonAlloc(origin, radius, direction, two, 20f)).Append(" ").Append(Hits(two));
            two = new RaycastHit2D[2];
            s.Append("\nbox=").Append(Hit(Physics2D.BoxCast(origin, size, 0f, direction, 20f)));
            s.Append(" boxAll=").Append(Hits(Physics2D.BoxCastAll(origin, size, 0f, direction, 20f)));
            s.Append(" boxNon=").Append(Physics2D.BoxCastNonAlloc(origin, size, 0f, direction, two, 20f)).Append(" ").Append(Hits(two));
            two = new RaycastHit2D[2];
            Ray ray = new Ray(new Vector3(origin.x, origin.y, -10f), new Vector3(0, 0, 1));
            s.Append("\nrayX=").Append(Name(Physics2D.GetRayIntersection(ray, 20f).collider));
            s.Append(" rayXAll=").Append(Hits(Physics2D.GetRayIntersectionAll(ray, 20f)));
            s.Append(" rayXNon=").Append(Physics2D.GetRayIntersectionNonAlloc(ray, two, 20f)).Append(" ").Append(Hits(two));
            return s.ToString();
        }

        // Every overlap's single, All and NonAlloc form at the point; the
        // NonAlloc arrays (ten) start filled with the marker collider.
        public static string Overlaps(Vector2 point, float radius, Vector2 size, Collider2D marker)
        {
            StringBuilder s = new StringBuilder();
            Vector2 half = size * 0.5f;
            s.Append("point=").Append(Name(Physics2D.OverlapPoint(point)));
            s.Append(" ").Append(Colliders(Physics2D.OverlapPointAll(point)));
            s.Append(" ").Append(Physics2D.OverlapPointNonAlloc(point, Filled(marker))).Append(" ").Append(Colliders(s_Last));
            s.Append("\ncircle=").Append(Name(Physics2D.OverlapCircle(point, radius)));
            s.Append(" ").Append(Colliders(Physics2D.OverlapCircleAll(point, radius)));
            s.Append(" ").Append(Physics2D.OverlapCircleNonAlloc(point, radius, Filled(marker))).Append(" ").Append(Colliders(s_Last));
            s.Append("\nbox=").Append(Name(Physics2D.OverlapBox(point, size, 0f)));
            s.Append(" ").Append(Colliders(Physics2D.OverlapBoxAll(point, size, 0f)));
            s.Append(" ").Append(Physics2D.OverlapBoxNonAlloc(point, size, 0f, Filled(marker))).Append(" ").Append(Colliders(s_Last));
            s.Append("\narea=").Append(Name(Physics2D.OverlapArea(point - half, point + half)));
            s.Append(" ").Append(Colliders(Physics2D.OverlapAreaAll(point + half, point - half)));
            s.Append(" ").Append(Physics2D.OverlapAreaNonAlloc(point - half, point + half, Filled(marker))).Append(" ").Append(Colliders(s_Last));
            return s.ToString();
        }

        static Collider2D[] s_Last;
        static Collider2D[] Filled(Collider2D marker)
        {
            s_Last = new Collider2D[10];
            for (int i = 0; i < s_Last.Length; i++)
                s_Last[i] = marker;
            return s_Last;
        }

        // Every NonAlloc form with a null array.
        public static string NullArrays(Vector2 origin)
        {
            Vector2 right = new Vector2(1, 0), size = new Vector2(0.2f, 0.2f);
            Ray ray = new Ray(new Vector3(origin.x, origin.y, -10f), new Vector3(0, 0, 1));
            return Physics2D.LinecastNonAlloc(origin, origin + right * 20f, null) + "," + Physics2D.RaycastNonAlloc(origin, right, null) + "," +
                   Physics2D.CircleCastNonAlloc(origin, 0.1f, right, null) + "," + Physics2D.BoxCastNonAlloc(origin, size, 0f, right, null) + "," +
                   Physics2D.GetRayIntersectionNonAlloc(ray, null) + "," + Physics2D.OverlapPointNonAlloc(origin, null) + "," +
                   Physics2D.OverlapCircleNonAlloc(origin, 1f, null) + "," + Physics2D.OverlapBoxNonAlloc(origin, size, 0f, null) + "," +
                   Physics2D.OverlapAreaNonAlloc(origin - size, origin + size, null);
        }
    }
}

namespace Korvi.Tests
{
    // The loops of bench/Physics2DScriptBench.cpp: the same NonAlloc ray
    // from C# through the binding and through a raw internal call the
    // benchmark registers, each into an array the script keeps.
    public static class Physics2DScriptBench
    {
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        static extern int RawRaycastNonAlloc(ref Vector2 origin, ref Vector2 direction, RaycastHit2D[] results, float distance);

        static readonly RaycastHit2D[] s_Results = new RaycastHit2D[8];

        public static int Script(int count)
        {
            int hits = 0;
            Vector2 origin = new Vector2(0, 0), direction = new Vector2(1, 0);
            for (int i = 0; i < count; i++)
                hits += Physics2D.RaycastNonAlloc(origin, direction, s_Results, 20f);
            return hits;
        }

        public static int Raw(int count)
        {
            int hits = 0;
            Vector2 origin = new Vector2(0, 0), direction = new Vector2(1, 0);
            for (int i = 0; i < count; i++)
                hits += RawRaycastNonAlloc(ref origin, ref direction, s_Results, 20f);
            return hits;
        }

        // Managed bytes the binding's loop allocates, over count calls.
        public static int ScriptBytes(int count)
        {
            Script(1);
            long before = System.GC.GetTotalMemory(false);
            Script(count);
            return (int)(System.GC.GetTotalMemory(false) - before);
        }
    }
}
