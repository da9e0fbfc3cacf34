// Scripts that name, find, clone, destroy and query engine objects the way
// game code does; each returns what it saw as text.
using System;
using System.Collections.Generic;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ObjectScripts
    {
        public static string Describe(KorviEngine.Object o) { return o.ToString(); }

        public static string DestroyNow(KorviEngine.Object o, bool allowDestroyingAssets)
        {
            KorviEngine.Object.DestroyImmediate(o, allowDestroyingAssets);
            return o.ToString() + " " + (o ? "alive" : "gone");
        }

        public static string Rename(KorviEngine.Object o, string name)
        {
            o.name = name;
            return "[" + o.name + "]";
        }

        public static int InstanceID(KorviEngine.Object o) { return o.GetInstanceID(); }

        static object CallHidden(string name, object[] args)
        {
            MethodInfo method = typeof(KorviEngine.Object).GetMethod(name, BindingFlags.NonPublic | BindingFlags.Static);
            return method.Invoke(null, args);
        }

        public static bool Exists(int instanceID) { return (bool)CallHidden("DoesObjectWithInstanceIDExist", new object[] {instanceID}); }
        public static int InstanceIDOffset() { return (int)CallHidden("GetOffsetOfInstanceIDInCPlusPlusObject", new object[0]); }

        // The main-thread test from here and from a thread of the script's own.
        public static string EnsureMainThread()
        {
            string here = Outcome.OfAction(() => CallHidden("EnsureRunningOnMainThread", new object[0]));
            string there = null;
            var thread = new System.Threading.Thread(() => {
                there = Outcome.OfAction(() => {
                    try
                    {
                        CallHidden("EnsureRunningOnMainThread", new object[0]);
                    }
                    catch (TargetInvocationException e)
                    {
                        throw e.InnerException;
                    }
                });
            });
            thread.Start();
            thread.Join();
            return here + " / " + there;
        }

        public static string FindCount(Type type)
        {
            KorviEngine.Object[] found = KorviEngine.Object.FindObjectsOfType(type);
            return found == null ? "null" : found.Length.ToString();
        }

        public static string Queries(Component c)
        {
            var list = new List<Component>();
            list.Add(null);
            c.GetComponents(typeof(Component), list);
            string text = (c.GetComponent<Transform>() == c.transform ? "fast" : "fast?") + " " + (c.GetComponent(typeof(Transform)) == c.transform ? "type" : "type?") +
                          " " + (c.GetComponent("Transform") == c.transform ? "name" : "name?") + " " + (c.GetComponent<Camera>() == null ? "none" : "camera?") +
                          " list " + list.Count;
            return text;
        }

        // The fast query on a component whose engine object is gone.
        public static string QueryDead(Component c)
        {
            return Outcome.OfAction(() => c.GetComponent<Transform>()).Split(':')[0] + " / " + Outcome.OfAction(() => c.GetComponent(typeof(Transform))).Split(':')[0];
        }

        public static string CompareTag(Component c, string tag)
        {
            bool same = false;
            string caught = Outcome.OfAction(() => same = c.CompareTag(tag));
            return caught == "ok" ? (same ? "true" : "false") : caught;
        }

        public static string InstantiateAt(KorviEngine.Object o, Transform parent)
        {
            var copy = (GameObject)KorviEngine.Object.Instantiate(o, new Vector3(1, 2, 3), Quaternion.identity, parent);
            return copy.name + " " + copy.ToString() + (copy.GetInstanceID() != o.GetInstanceID() ? " new" : " same");
        }
    }
}
