// Scripts that work a hierarchy through Transform the way game code does;
// each returns what it saw as text so the native tests compare one string.
using KorviEngine;

namespace Korvi.Tests
{
    public static class TransformScripts
    {
        static string Text(Vector3 v)
        {
            return string.Format(System.Globalization.CultureInfo.InvariantCulture, "({0:F2}, {1:F2}, {2:F2})", v.x, v.y, v.z);
        }

        static string Text(Quaternion q)
        {
            return string.Format(System.Globalization.CultureInfo.InvariantCulture, "({0:F3}, {1:F3}, {2:F3}, {3:F3})", q.x, q.y, q.z, q.w);
        }

        // Each of the rotation forms from the identity, a quarter turn about x
        // given in Euler angles or as an axis and angle, in the transform's own
        // space or the world's; the world rotation after each.
        public static string RotateForms(Transform t)
        {
            var results = new System.Collections.Generic.List<string>();
            System.Action<System.Action> from = turn => { t.localRotation = Quaternion.identity; turn(); results.Add(Text(t.rotation)); };
            from(() => t.Rotate(new Vector3(90, 0, 0)));
            from(() => t.Rotate(90, 0, 0, Space.Self));
            from(() => t.Rotate(Vector3.right, 90));
            from(() => t.Rotate(new Vector3(90, 0, 0), Space.World));
            from(() => t.Rotate(90, 0, 0, Space.World));
            from(() => t.Rotate(Vector3.right, 90, Space.World));
            return string.Join(" ", results.ToArray());
        }

        // 0: SetAsFirstSibling, 1: SetAsLastSibling, 2: SetSiblingIndex(index); the index afterwards.
        public static int MoveSibling(Transform t, int how, int index)
        {
            if (how == 0)
                t.SetAsFirstSibling();
            else if (how == 1)
                t.SetAsLastSibling();
            else
                t.SetSiblingIndex(index);
            return t.GetSiblingIndex();
        }

        public static string GetChild(Transform t, int index)
        {
            try
            {
                Transform child = t.GetChild(index);
                return child.parent == t ? "child" : "not a child";
            }
            catch (KorviException e)
            {
                return "KorviException: " + e.Message;
            }
        }

        public static string SetCapacity(Transform t, int capacity)
        {
            t.hierarchyCapacity = capacity;
            return t.hierarchyCapacity + " of " + t.hierarchyCount;
        }

        public static string LookAt(Transform t, Vector3 target, Vector3 up)
        {
            t.LookAt(target, up);
            return Text(t.rotation) + " forward " + Text(t.forward);
        }

        // Detaches the children and lists each former child's parent and world position.
        public static string DetachChildren(Transform t, Transform a, Transform b, Transform c)
        {
            t.DetachChildren();
            string text = t.childCount + ":";
            foreach (Transform child in new Transform[] {a, b, c})
                text += " " + (child.parent == null ? "root" : "child") + (child.root == child ? "" : "?") + Text(child.position);
            return text;
        }

        public static string Reparent(Transform t, Transform parent, bool worldPositionStays)
        {
            t.SetParent(parent, worldPositionStays);
            return (t.parent == parent ? "moved " : "kept ") + Text(t.localPosition) + " " + Text(t.position);
        }

        public static string Find(Transform t, string path, Transform expected)
        {
            Transform found = t.Find(path);
            return found == null ? "null" : found == expected ? "expected" : "other";
        }

        public static string IsChildOf(Transform t, Transform other)
        {
            try
            {
                return t.IsChildOf(other) ? "true" : "false";
            }
            catch (System.NullReferenceException)
            {
                return "NullReferenceException";
            }
        }

        public static string EulerAndPoints(Transform t)
        {
            t.localEulerAngles = new Vector3(0, 90, 0);
            t.localScale = new Vector3(2, 2, 2);
            t.localPosition = new Vector3(1, 0, 0);
            return Text(t.localEulerAngles) + " " + Text(t.TransformPoint(new Vector3(0, 0, 1))) + " " +
                   Text(t.InverseTransformPoint(t.TransformPoint(new Vector3(3, 4, 5)))) + " " + Text(t.TransformDirection(Vector3.forward)) + " " +
                   Text(t.TransformVector(Vector3.forward)) + " " + Text(t.lossyScale);
        }
    }
}
