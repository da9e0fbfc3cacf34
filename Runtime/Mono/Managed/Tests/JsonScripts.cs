// Classes the JSON utility's tests write and read.
#pragma warning disable 414
using System;
using System.Collections.Generic;
using KorviEngine;

namespace Korvi.Tests.Json
{
    [Serializable]
    public class Sample
    {
        public int a;
        private int b;
        [SerializeField] private int c;
        public static int s;
        public readonly int r;
        [NonSerialized] public int n;
        public void Set(int va, int vb, int vc) { a = va; b = vb; c = vc; }
    }

    // The JSON benchmark's object: one large int array.
    [Serializable]
    public class IntArrayHolder
    {
        public int[] values;
    }

    [Serializable, SerializePrivateVariables]
    public class SamplePrivate
    {
        public int a;
        private int b;
        [SerializeField] private int c;
        public void Set(int va, int vb, int vc) { a = va; b = vb; c = vc; }
    }

    [Serializable]
    public class Kinds
    {
        public string text;
        public string none;
        public bool flag;
        public char ch;
        public float f;
        public long big;
        public Vector3 pos;
        public LayerMask mask;
        public Color32 tint;
        public bool[] flags;
        public List<int> nullList;
    }

    [Serializable]
    public class Pair
    {
        public int a;
        public int b;
        public string s;
    }

    [Serializable]
    public abstract class Shape {}

    public class Mover : DozuZerorarod
    {
        public float speed;
    }

    [Serializable]
    public class Inner { public int v; }
    public class Loose { public int v; }

    [Serializable]
    public class Outer
    {
        public Inner child;
        public Loose loose;
        public Inner[] items;
    }

    [Serializable]
    public class InnerReceiver : ISerializationCallbackReceiver
    {
        public static int before, after;
        public int v;
        public void OnBeforeSerialize() { before++; }
        public void OnAfterDeserialize() { after++; }
    }

    [Serializable]
    public class Receiver : ISerializationCallbackReceiver
    {
        public static int before, after, aSeenAfter;
        public int a;
        public InnerReceiver child;
        // OnBeforeSerialize sees the object before anything is written.
        public void OnBeforeSerialize() { before++; a = 42; }
        public void OnAfterDeserialize() { after++; aSeenAfter = a; }
    }

    [Serializable]
    public class A { public B b; public int n; }
    [Serializable]
    public class B { public A a; }

    public enum Small : short { One = 1 }
    public enum Mode { Zero, One, Two, Three }

    [Serializable]
    public class WithEnums
    {
        public Small small;
        public Mode mode;
    }

    [Serializable]
    public class Holder
    {
        public GameObject target;
        public GameObject[] targets;
    }

    // The JSON calls made from managed code, as scripts make them: what they
    // raise comes back as "Kind: message".
    public static class JsonCalls
    {
        public static string ToJson(object o)
        {
            try { JsonUtility.ToJson(o); } catch (Exception e) { return Outcome.Describe(e); }
            return "nothing raised";
        }

        public static string FromJson(string json, Type type)
        {
            try { JsonUtility.FromJson(json, type); } catch (Exception e) { return Outcome.Describe(e); }
            return "nothing raised";
        }

        public static string FromJsonOverwrite(string json, object o)
        {
            try { JsonUtility.FromJsonOverwrite(json, o); } catch (Exception e) { return Outcome.Describe(e); }
            return "nothing raised";
        }

        public static string RoundTrip()
        {
            Pair p = JsonUtility.FromJson<Pair>("{\"a\":3,\"s\":\"t\"}");
            return JsonUtility.ToJson(p, true);
        }
    }
}
