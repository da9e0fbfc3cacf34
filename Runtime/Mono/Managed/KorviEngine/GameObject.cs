// The managed side of GameObject: constructors, the generic component
// queries and the overloads around its native calls.
using System;
using System.Collections.Generic;

namespace KorviEngine
{
    public enum PrimitiveType { Sphere = 0, Capsule = 1, Cylinder = 2, Cube = 3, Plane = 4, Quad = 5 }

    public sealed partial class GameObject
    {
        public GameObject() { Internal_CreateGameObject(this, null); }
        public GameObject(string name) { Internal_CreateGameObject(this, name); }

        public GameObject(string name, params Type[] components)
        {
            Internal_CreateGameObject(this, name);
            foreach (Type type in components)
                AddComponent(type);
        }

        public GameObject gameObject { get { return this; } }

        public unsafe T GetComponent<T>()
        {
            ComponentQueryResult<T> query = new ComponentQueryResult<T>();
            GetComponentFastPath(typeof(T), new IntPtr(&query.onePointerFurtherThanResult));
            return query.result;
        }

        public Component GetComponent(string type) { return GetComponentByName(type); }

        public Component GetComponentInChildren(Type type) { return GetComponentInChildren(type, false); }
        public T GetComponentInChildren<T>() { return (T)(object)GetComponentInChildren(typeof(T), false); }
        public T GetComponentInChildren<T>(bool includeInactive) { return (T)(object)GetComponentInChildren(typeof(T), includeInactive); }
        public T GetComponentInParent<T>() { return (T)(object)GetComponentInParent(typeof(T)); }

        public Component[] GetComponents(Type type) { return (Component[])GetComponentsInternal(type, false, false, true, false, null); }
        public T[] GetComponents<T>() { return (T[])GetComponentsInternal(typeof(T), true, false, true, false, null); }
        public void GetComponents(Type type, List<Component> results) { GetComponentsInternal(type, false, false, true, false, results); }
        public void GetComponents<T>(List<T> results) { GetComponentsInternal(typeof(T), false, false, true, false, results); }

        public Component[] GetComponentsInChildren(Type type, bool includeInactive)
        {
            return (Component[])GetComponentsInternal(type, false, true, includeInactive, false, null);
        }
        public T[] GetComponentsInChildren<T>(bool includeInactive) { return (T[])GetComponentsInternal(typeof(T), true, true, includeInactive, false, null); }
        public T[] GetComponentsInChildren<T>() { return GetComponentsInChildren<T>(false); }
        public T[] GetComponentsInParent<T>(bool includeInactive) { return (T[])GetComponentsInternal(typeof(T), true, true, includeInactive, true, null); }

        public Component AddComponent(Type componentType) { return Internal_AddComponentWithType(componentType); }
        // By class name: an engine component class or a game script class.
        public Component AddComponent(string className) { return AddComponentInternal(className); }
        public T AddComponent<T>() where T : Component { return AddComponent(typeof(T)) as T; }

        public void SendMessage(string methodName) { SendMessage(methodName, null, SendMessageOptions.RequireReceiver); }
        public void SendMessage(string methodName, object value) { SendMessage(methodName, value, SendMessageOptions.RequireReceiver); }
        public void SendMessageUpwards(string methodName) { SendMessageUpwards(methodName, null, SendMessageOptions.RequireReceiver); }
        public void BroadcastMessage(string methodName) { BroadcastMessage(methodName, null, SendMessageOptions.RequireReceiver); }

        public static GameObject FindWithTag(string tag) { return FindGameObjectWithTag(tag); }
    }

    public partial class Component
    {
        public string tag { get { return gameObject.tag; } set { gameObject.tag = value; } }
    }
}
