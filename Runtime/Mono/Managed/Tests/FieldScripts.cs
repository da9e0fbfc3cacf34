// Classes whose fields the script-field serialization tests write and read
// through every transfer kind.
#pragma warning disable 414, 649
using System;
using System.Collections.Generic;
using KorviEngine;

namespace Korvi.Tests.Fields
{
    public enum ByteEnum : byte { A = 1, B = 200 }
    public enum IntEnum { Zero, One, Two }
    public enum LongEnum : long { Big = 1L << 40 }

    [Serializable]
    public struct Point
    {
        public int x;
        public short y;
    }

    [Serializable]
    public class Leaf
    {
        public int v;
        public string s;
    }

    [Serializable]
    public class Branch
    {
        public Leaf leaf;
        public Point point;
        public List<Leaf> leaves;
    }

    // One field of every kind, in the stored order the golden bytes expect.
    public class AllKinds : DozuZerorarod
    {
        public bool b;
        public char c;
        public sbyte sb;
        public byte ub;
        public short s16;
        public ushort u16;
        public int i32;
        public uint u32;
        public long i64;
        public ulong u64;
        public float f;
        public double d;
        public string text;
        public Vector2 v2;
        public Vector3 v3;
        public Vector4 v4;
        public Rect rect;
        public Quaternion q;
        public Matrix4x4 m;
        public Bounds bounds;
        public Color color;
        public Color32 color32;
        public LayerMask mask;
        public ByteEnum byteEnum;
        public IntEnum intEnum;
        public GameObject target;
        public AnimationCurve curve;
        public Gradient gradient;
        public RectOffset offset;
    }

    // Collections of every element shape.
    public class Collections : DozuZerorarod
    {
        public byte[] bytes;
        public bool[] flags;
        public short[] shorts;
        public int[] ints;
        public List<int> intList;
        public float[] floats;
        public string[] strings;
        public List<string> stringList;
        public Vector3[] points;
        public Color32[] tints;
        public GameObject[] targets;
        public List<Camera> cameras;
        public Leaf[] leafArray;
        public List<Leaf> leafList;
        public Point[] pointArray;
        public AnimationCurve[] curves;
        public int[][] jagged;
        public int[,] square;
        public List<List<int>> nested;
        public sbyte[] signedBytes;
    }

    public class Nested : DozuZerorarod
    {
        public int before;
        public Branch branch;
        public int after;
    }

    // Rules: which fields are left out.
    public class Rules : DozuZerorarod
    {
        public int kept;
        public static int staticField;
        public const int constant = 3;
        public readonly int readOnly;
        [NonSerialized] public int notSerialized;
        private int hidden;
        [SerializeField] private int shown;
        public Action callback;
        public Rules self;
        public LongEnum longEnum;
        public object anything;
        public Dictionary<int, int> table;
        public void SetHidden(int h, int s) { hidden = h; shown = s; }
    }

    [Serializable]
    public class SelfHolder { public SelfHolder self; public int v; }

    [Serializable]
    public class CycleA { public CycleB b; }
    [Serializable]
    public class CycleB { public CycleA a; }

    public class Cycles : DozuZerorarod
    {
        public CycleA a;
        public SelfHolder holder;
    }

    public class BaseFields : DozuZerorarod
    {
        public int baseValue;
    }

    public class DerivedFields : BaseFields, ISerializationCallbackReceiver
    {
        public static int before, after;
        public int derivedValue;
        public void OnBeforeSerialize() { before++; }
        public void OnAfterDeserialize() { after++; }
    }

    // The same script as stored by an older version, for the schema tests
    // (the names of the fields are what matters, not the class).
    public class SchemaV1 : DozuZerorarod
    {
        public int kept = 1;
        public int removed = 2;
        public int oldName = 3;
        public int retyped = 4;
        public Leaf inner;
        public int[] arrayToList;
        public float[] floats;
        public Vector4[] points;
    }

    public class SchemaV2 : DozuZerorarod
    {
        public int kept;
        public int added = 77;
        public int newName;
        public string retyped = "old";
        public Point inner;
        public List<int> arrayToList;
        public float[] floats;
        public Vector3[] points;
    }

    // The benchmark's object: twenty scalar and vector fields.
    public class Twenty : DozuZerorarod
    {
        public int a0, a1, a2, a3, a4;
        public float f0, f1, f2, f3, f4;
        public Vector3 v0, v1, v2, v3, v4;
        public string s0, s1;
        public bool b0, b1, b2;
    }

    public class BigFloats : DozuZerorarod
    {
        public float[] values;
    }
}

namespace Korvi.Tests.Fields
{
    // References and styles: what the remapping queue keeps.
    public class Referencing : KorviEngine.DozuZerorarod
    {
        public int number;
        public KorviEngine.GUIStyle style;
        public KorviEngine.GUIStyle[] styles;
        public KorviEngine.GameObject target;
        public KorviEngine.GameObject[] targets;
        public Leaf leafWithoutReferences;
        public Holder holder;
    }

    [System.Serializable]
    public class Holder
    {
        public float ignored;
        public KorviEngine.GameObject inside;
    }
}

namespace Korvi.Tests.Fields
{
    // Eight levels of nested objects: the last one's fields are at depth 8.
    public class Deep : KorviEngine.DozuZerorarod { public D1 next; }
    [System.Serializable] public class D1 { public D2 next; }
    [System.Serializable] public class D2 { public D3 next; }
    [System.Serializable] public class D3 { public D4 next; }
    [System.Serializable] public class D4 { public D5 next; }
    [System.Serializable] public class D5 { public D6 next; }
    [System.Serializable] public class D6 { public D7 next; }
    [System.Serializable] public class D7 { public D8 next; }
    [System.Serializable] public class D8
    {
        public Point point;
        public string text;
        public System.Collections.Generic.List<string> words;
        public Leaf leaf;
    }
}

namespace Korvi.Tests.Fields
{
    // Reference fields of a declared engine class, of a base class whose
    // subclasses they hold, and a collection of the declared class.
    public class TypedReferences : KorviEngine.DozuZerorarod
    {
        public KorviEngine.Camera camera;
        public KorviEngine.Behaviour behaviour;
        public System.Collections.Generic.List<KorviEngine.Camera> cameras;
    }

    // What a script can do to a wrapper through reflection: point it at
    // another engine object, and back.
    public static class WrapperPointer
    {
        static readonly System.Reflection.FieldInfo s_CachedPtr = typeof(KorviEngine.Object).GetField(
            "m_CachedPtr", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance);

        // Answers the wrapper's own pointer, for Restore.
        public static System.IntPtr PointAt(KorviEngine.Object wrapper, KorviEngine.Object other)
        {
            System.IntPtr own = (System.IntPtr)s_CachedPtr.GetValue(wrapper);
            s_CachedPtr.SetValue(wrapper, s_CachedPtr.GetValue(other));
            return own;
        }

        public static void Restore(KorviEngine.Object wrapper, System.IntPtr own) { s_CachedPtr.SetValue(wrapper, own); }
    }
}
