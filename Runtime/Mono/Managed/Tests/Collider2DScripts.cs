// 2D colliders as game scripts configure them, each answer turned into one
// line of text the native tests compare (Physics2DScriptApiTests.cpp).
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class Collider2DText
    {
        static string F(float v) { return (v + 0f).ToString("0.####"); }
        static string Points(Vector2[] points)
        {
            if (points == null)
                return "null";
            StringBuilder s = new StringBuilder();
            s.Append(points.Length).Append("[");
            for (int i = 0; i < points.Length; i++)
                s.Append(i == 0 ? "" : " ").Append("(").Append(F(points[i].x)).Append(",").Append(F(points[i].y)).Append(")");
            return s.Append("]").ToString();
        }
        static string Try(System.Action action)
        {
            try { action(); return "ok"; }
            catch (System.Exception e) { return e.GetType().Name + ":" + e.Message; }
        }

        // Refused point lists keep the old points; two make one edge.
        public static string Edge(EdgeCollider2D edge)
        {
            StringBuilder s = new StringBuilder();
            edge.Reset();
            s.Append(Points(edge.points)).Append(edge.pointCount);
            edge.points = new Vector2[] { new Vector2(1, 1) };
            edge.points = new Vector2[0];
            edge.points = null;
            s.Append(" ").Append(Points(edge.points));
            edge.points = new Vector2[] { new Vector2(0, 0), new Vector2(2, 0) };
            s.Append(" ").Append(Points(edge.points)).Append(edge.edgeCount).Append(",").Append(edge.pointCount);
            return s.ToString();
        }

        // Paths by index, with the bad ones.
        public static string Paths(PolygonCollider2D polygon)
        {
            StringBuilder s = new StringBuilder();
            polygon.pathCount = 0;
            s.Append(Points(polygon.points));
            s.Append(" neg0=").Append(Try(() => polygon.GetPath(-1)));
            polygon.SetPath(0, new Vector2[] { new Vector2(0, 0), new Vector2(1, 0), new Vector2(0, 1) });
            s.Append(" made=").Append(polygon.pathCount).Append(",").Append(polygon.GetTotalPointCount());
            polygon.pathCount = 2;
            polygon.SetPath(1, new Vector2[] { new Vector2(5, 5), new Vector2(6, 5), new Vector2(5, 6), new Vector2(6, 6) });
            s.Append(" two=").Append(polygon.pathCount).Append(",").Append(polygon.GetTotalPointCount());
            s.Append(" get2=").Append(Try(() => polygon.GetPath(2)));
            s.Append(" getNeg=").Append(Try(() => polygon.GetPath(-1)));
            s.Append(" setNeg=").Append(Try(() => polygon.SetPath(-1, new Vector2[0])));
            polygon.SetPath(5, new Vector2[] { new Vector2(9, 9) });
            s.Append(" set5=").Append(polygon.pathCount).Append(",").Append(polygon.GetTotalPointCount());
            s.Append(" path1=").Append(Points(polygon.GetPath(1)));
            polygon.points = null;
            s.Append(" null=").Append(polygon.pathCount).Append(",").Append(polygon.GetTotalPointCount());
            return s.ToString();
        }

        // Regular polygons, and the refused sides and scales.
        public static string Primitive(PolygonCollider2D polygon)
        {
            StringBuilder s = new StringBuilder();
            polygon.CreatePrimitive(2);
            polygon.CreatePrimitive(3, new Vector2(1, 0));
            polygon.CreatePrimitive(3, new Vector2(float.NaN, 1));
            s.Append(polygon.pathCount).Append(",").Append(polygon.GetTotalPointCount());
            polygon.CreatePrimitive(3, new Vector2(1, 1));
            s.Append(" triangle=").Append(polygon.pathCount).Append(",").Append(polygon.GetTotalPointCount()).Append(",").Append(polygon.shapeCount);
            return s.ToString();
        }

        // A destroyed polygon with two sides: the sides text, no exception.
        public static string PrimitiveOnDestroyed(PolygonCollider2D polygon)
        {
            return Try(() => polygon.CreatePrimitive(2)) + " " + Try(() => polygon.CreatePrimitive(3));
        }

        // The base members on a box collider.
        public static string Base(BoxCollider2D box)
        {
            StringBuilder s = new StringBuilder();
            box.size = new Vector2(2, 3);
            box.offset = new Vector2(0.5f, 0);
            s.Append(F(box.size.x)).Append(",").Append(F(box.size.y)).Append(" offset=").Append(F(box.offset.x));
            s.Append(" bounds=").Append(F(box.bounds.center.x)).Append(",").Append(F(box.bounds.extents.x));
            box.isTrigger = true;
            s.Append(" trigger=").Append(box.isTrigger);
            box.isTrigger = false;
            box.density = 5f;
            s.Append(" density=").Append(F(box.density));
            box.sharedMaterial = null;
            s.Append(" material=").Append(box.sharedMaterial == null ? "null" : box.sharedMaterial.name);
            s.Append(" body=").Append(box.attachedRigidbody == null ? "null" : box.attachedRigidbody.name);
            s.Append(" shapes=").Append(box.shapeCount).Append(" error=").Append(box.errorState);
            s.Append(" casts=").Append(box.Raycast(new Vector2(1, 0), null)).Append(box.Cast(new Vector2(1, 0), null));
            s.Append(" touching=").Append(box.IsTouching(null)).Append(" overlap=").Append(box.OverlapPoint(new Vector2(0.5f, 0)));
            return s.ToString();
        }

        // The collider's own ray and sweep into two elements.
        public static string Own(Collider2D collider)
        {
            RaycastHit2D[] two = new RaycastHit2D[2];
            int rays = collider.Raycast(new Vector2(1, 0), two, 20f);
            string first = two[0].collider != null ? two[0].collider.name : "null";
            RaycastHit2D[] one = new RaycastHit2D[1];
            int casts = collider.Cast(new Vector2(1, 0), one, 20f);
            return rays + ":" + first + "@" + F(two[0].distance) + " " + casts + ":" + (one[0].collider != null ? one[0].collider.name : "null");
        }
    }
}
