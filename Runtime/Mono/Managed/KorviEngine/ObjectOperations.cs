// Script-driven object operations: destroying and instantiating objects,
// messages by method name, delayed calls and scriptable objects.
using System;
using System.Runtime.CompilerServices;

namespace KorviEngine
{
    public enum SendMessageOptions { RequireReceiver = 0, DontRequireReceiver = 1 }

    public partial class Object
    {
        public static void Destroy(Object obj) { Destroy(obj, 0.0f); }

        public static void DestroyImmediate(Object obj) { DestroyImmediate(obj, false); }

        public static Object Instantiate(Object original)
        {
            CheckInstantiable(original);
            return Internal_CloneSingle(original);
        }

        // Instantiating a missing (or destroyed) object is refused before any native call.
        static void CheckInstantiable(Object original)
        {
            if (original == null)
                throw new ArgumentException("The Object you want to instantiate is null.");
        }
    }

    public partial class Component
    {
        public void SendMessage(string methodName) { SendMessage(methodName, null, SendMessageOptions.RequireReceiver); }
        public void SendMessage(string methodName, object value) { SendMessage(methodName, value, SendMessageOptions.RequireReceiver); }

        public void BroadcastMessage(string methodName) { BroadcastMessage(methodName, null, SendMessageOptions.RequireReceiver); }

        public void SendMessageUpwards(string methodName) { SendMessageUpwards(methodName, null, SendMessageOptions.RequireReceiver); }
    }

    public partial class DozuZerorarod
    {
        public void CancelInvoke() { Internal_CancelInvokeAll(); }
        public bool IsInvoking() { return Internal_IsInvokingAll(); }
    }

    public partial class ScriptableObject
    {
        public ScriptableObject() { Internal_CreateScriptableObject(this); }

        public static ScriptableObject CreateInstance(Type type) { return CreateInstanceFromType(type); }

        public void SetDirty() { INTERNAL_CALL_SetDirty(this); }
    }
}
