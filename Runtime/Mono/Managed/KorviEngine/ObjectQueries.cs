// The managed side of Object and Component beyond destruction and
// messages: names, flags, instance IDs, instantiation, searches and the
// component queries.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace KorviEngine
{
    [Flags]
    public enum HideFlags
    {
        None = 0,
        HideInHierarchy = 1,
        HideInInspector = 2,
        DontSaveInEditor = 4,
        NotEditable = 8,
        DontSaveInBuild = 16,
        DontUnloadUnusedAsset = 32,
        DontSave = 52,
        HideAndDontSave = 61
    }

    public partial class Object
    {
        // Where the engine keeps an object's instance ID, asked once.
        static readonly int s_OffsetOfInstanceIDInCPlusPlusObject = GetOffsetOfInstanceIDInCPlusPlusObject();

        // 0 for an object whose engine object is gone.
        public int GetInstanceID()
        {
            if (m_CachedPtr == IntPtr.Zero)
                return 0;
            return Marshal.ReadInt32(m_CachedPtr, s_OffsetOfInstanceIDInCPlusPlusObject);
        }

        public override string ToString() { return ToString(this); }

        public static Object Instantiate(Object original, Vector3 position, Quaternion rotation)
        {
            CheckInstantiable(original);
            return INTERNAL_CALL_Internal_InstantiateSingle(original, ref position, ref rotation);
        }

        public static Object Instantiate(Object original, Vector3 position, Quaternion rotation, Transform parent)
        {
            if (parent == null)
                return Instantiate(original, position, rotation);
            CheckInstantiable(original);
            return INTERNAL_CALL_Internal_InstantiateSingleWithParent(original, parent, ref position, ref rotation);
        }

        public static Object Instantiate(Object original, Transform parent, bool instantiateInWorldSpace)
        {
            if (parent == null)
                return Instantiate(original);
            CheckInstantiable(original);
            return Internal_CloneSingleWithParent(original, parent, instantiateInWorldSpace);
        }

        public static Object Instantiate(Object original, Transform parent) { return Instantiate(original, parent, false); }

        public static T Instantiate<T>(T original) where T : Object { return (T)Instantiate((Object)original); }

        public static Object FindObjectOfType(Type type)
        {
            Object[] found = FindObjectsOfType(type);
            return found != null && found.Length > 0 ? found[0] : null;
        }

        public static T[] FindObjectsOfType<T>() where T : Object
        {
            Object[] found = FindObjectsOfType(typeof(T));
            if (found == null)
                return null;
            T[] typed = new T[found.Length];
            for (int i = 0; i < found.Length; i++)
                typed[i] = (T)found[i];
            return typed;
        }

        public static T FindObjectOfType<T>() where T : Object { return (T)FindObjectOfType(typeof(T)); }
    }

    // The fast component query's result record: the native side writes the
    // result into the pointer-sized field just below the address of the
    // second field, so the layout is fixed.
    [StructLayout(LayoutKind.Sequential)]
    struct ComponentQueryResult<T>
    {
        public T result;
        public IntPtr onePointerFurtherThanResult;
    }

    public partial class Component
    {
        public unsafe T GetComponent<T>()
        {
            ComponentQueryResult<T> query = new ComponentQueryResult<T>();
            GetComponentFastPath(typeof(T), new IntPtr(&query.onePointerFurtherThanResult));
            return query.result;
        }

        public unsafe Component GetComponent(Type type)
        {
            ComponentQueryResult<Component> query = new ComponentQueryResult<Component>();
            GetComponentFastPath(type, new IntPtr(&query.onePointerFurtherThanResult));
            return query.result;
        }

        public void GetComponents(Type type, List<Component> results) { GetComponentsForListInternal(type, results); }

        public void GetComponents<T>(List<T> results) { GetComponentsForListInternal(typeof(T), results); }
    }
}
