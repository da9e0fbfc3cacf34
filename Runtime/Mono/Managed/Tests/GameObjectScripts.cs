// Scripts that create, tag, find and query game objects the way game code
// does; each returns what it saw as text.
using System;
using System.Collections.Generic;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    // Script components a script adds at run time, by name and by type;
    // each journals its Awake with its game object's name.
    public class AddedByName : DozuZerorarod
    {
        void Awake() { Journal.Add("AddedByName", "Awake " + gameObject.name); }
    }
    public class AddedByType : DozuZerorarod
    {
        void Awake() { Journal.Add("AddedByType", "Awake " + gameObject.name); }
    }

    // A mark that script components and plain objects alike carry.
    public interface IListMarker { }
    public class MarkedBehaviour : DozuZerorarod, IListMarker { }
    public class MarkedPlain : IListMarker { }

    // A second copy of a singleton: it removes itself as it wakes.
    public class RemovesItselfOnAwake : DozuZerorarod
    {
        void Awake() { Journal.Add("RemovesItself", "Awake"); KorviEngine.Object.DestroyImmediate(this); }
    }

    public static class GameObjectScripts
    {
        public static string SetTag(GameObject go, string tag) { return Outcome.Of(() => { go.tag = tag; return go.tag; }); }
        public static string GetTag(GameObject go) { return Outcome.Of(() => go.tag); }
        public static string CompareTag(GameObject go, string tag) { return Outcome.Of(() => go.CompareTag(tag) ? "true" : "false"); }

        public static string FindWithTag(string tag)
        {
            return Outcome.Of(() => {
                GameObject first = GameObject.FindGameObjectWithTag(tag);
                GameObject[] all = GameObject.FindGameObjectsWithTag(tag);
                return (first == null ? "null" : first.name) + " " + all.Length + " " + all.GetType().Name;
            });
        }

        // Adds both script classes and reports what came back and what the
        // game object then holds.
        public static string AddScripts(GameObject go)
        {
            return Outcome.Of(() => {
                Component byName = go.AddComponent("AddedByName");
                Component byType = go.AddComponent(typeof(AddedByType));
                AddedByType generic = go.AddComponent<AddedByType>();
                return (byName is AddedByName ? "by name" : "by name null") + " " +
                       (byType is AddedByType ? "by type" : "by type null") + " " +
                       (generic != null && !ReferenceEquals(generic, byType) ? "generic" : "generic null") + " " +
                       go.GetComponents<DozuZerorarod>().Length;
            });
        }
        public static string AddScriptThatRemovesItself(GameObject go)
        {
            return Outcome.Of(() => {
                RemovesItselfOnAwake added = go.AddComponent<RemovesItselfOnAwake>();
                return (ReferenceEquals(added, null) ? "null" : added == null ? "destroyed" : "live") + " " + go.GetComponents<Component>().Length;
            });
        }
        public static string AddUnknownScript(GameObject go)
        {
            return Outcome.Of(() => { Component c = go.AddComponent("NoSuchScript"); return c == null ? "null" : c.GetType().Name; });
        }

        public static string Primitive(int type)
        {
            GameObject go = GameObject.CreatePrimitive((PrimitiveType)type);
            return go == null ? "null" : go.name + " " + go.GetComponents(typeof(Component)).Length;
        }

        public static string Find(string path)
        {
            GameObject go = GameObject.Find(path);
            return go == null ? "null" : go.name;
        }

        public static string Created(string name)
        {
            GameObject go = name == "<none>" ? new GameObject() : new GameObject(name);
            string text = go.name + " " + (go.transform != null ? "with transform" : "bare") + " " + go.scene.handle;
            KorviEngine.Object.DestroyImmediate(go);
            return text;
        }

        // Fills a list whose backing array holds `capacity`; says whether the array was kept and the version moved.
        public static string FillList(GameObject go, int capacity)
        {
            var list = new List<Component>(capacity);
            FieldInfo items = typeof(List<Component>).GetField("_items", BindingFlags.NonPublic | BindingFlags.Instance);
            FieldInfo version = typeof(List<Component>).GetField("_version", BindingFlags.NonPublic | BindingFlags.Instance);
            object before = items.GetValue(list);
            int versionBefore = (int)version.GetValue(list);
            go.GetComponents(typeof(Component), list);
            object after = items.GetValue(list);
            return list.Count + " " + (ReferenceEquals(before, after) ? "kept" : "grown") + " " + (((Array)after).Length >= list.Count ? "fits" : "short") +
                   " " + ((int)version.GetValue(list) - versionBefore) + " " + (list[0] == go.transform ? "transform" : "other");
        }

        // Typed lists filled from empty: the array a list grows to must
        // still be one of the list's own element type, or storing a value
        // of that type into the list afterwards fails.
        public static string FillTypedLists(GameObject go)
        {
            return Outcome.Of(() => {
                var transforms = new List<Transform>();
                go.GetComponents(transforms);
                FieldInfo items = typeof(List<Transform>).GetField("_items", BindingFlags.NonPublic | BindingFlags.Instance);
                go.AddComponent<MarkedBehaviour>();
                var marks = new List<IListMarker>();
                go.GetComponents(marks);
                marks[0] = new MarkedPlain();
                var fromComponent = new List<IListMarker>();
                go.transform.GetComponents(fromComponent);
                fromComponent[0] = new MarkedPlain();
                return transforms.Count + " " + items.GetValue(transforms).GetType().Name + " " + marks.Count + " " + (marks[0] is MarkedPlain) + " " +
                       fromComponent.Count + " " + (fromComponent[0] is MarkedPlain);
            });
        }

        public static string Queries(GameObject go)
        {
            return Outcome.Of(() => go.GetComponent(typeof(Transform)) == go.transform ? "type" : "type?") + " " +
                   Outcome.Of(() => go.GetComponent<Transform>() == go.transform ? "fast" : "fast?") + " " +
                   Outcome.Of(() => go.GetComponent("Transform") == go.transform ? "name" : "name?") + " " +
                   Outcome.Of(() => go.GetComponentInChildren<Transform>() == go.transform ? "children" : "children?") + " " +
                   Outcome.Of(() => go.GetComponents<Transform>().Length.ToString()) + " " +
                   Outcome.Of(() => go.GetComponent((Type)null) == null ? "null" : "?");
        }

        public static string QueryDead(GameObject go)
        {
            return Outcome.Of(() => go.GetComponent<Transform>() == null ? "null" : "?").Split(':')[0];
        }

        public static string Flags(GameObject go)
        {
            go.isStatic = true;
            go.layer = 5;
            go.layer = 32;
            go.SetActive(false);
            return go.isStatic + " " + go.layer + " " + go.activeSelf + " " + go.activeInHierarchy;
        }
    }
}
