// Script objects to JSON text and back; the work is done natively.
using System;
using System.Runtime.CompilerServices;

namespace KorviEngine
{
    public static partial class JsonUtility
    {
        public static string ToJson(object obj) { return ToJson(obj, false); }

        public static T FromJson<T>(string json) { return (T)FromJson(json, typeof(T)); }
    }

    // Objects that want to prepare for being written, or to fix up after
    // being read, implement this.
    public interface ISerializationCallbackReceiver
    {
        void OnBeforeSerialize();
        void OnAfterDeserialize();
    }
}
