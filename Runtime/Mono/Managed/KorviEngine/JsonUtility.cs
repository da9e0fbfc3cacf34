// Script objects to JSON text and back; the work is done natively.
using System;
using System.Runtime.CompilerServices;

namespace KorviEngine
{
    public static class JsonUtility
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string ToJson(object obj, bool prettyPrint);

        public static string ToJson(object obj) { return ToJson(obj, false); }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern object FromJson(string json, Type type);

        public static T FromJson<T>(string json) { return (T)FromJson(json, typeof(T)); }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void FromJsonOverwrite(string json, object objectToOverwrite);
    }

    // Objects that want to prepare for being written, or to fix up after
    // being read, implement this.
    public interface ISerializationCallbackReceiver
    {
        void OnBeforeSerialize();
        void OnAfterDeserialize();
    }
}
