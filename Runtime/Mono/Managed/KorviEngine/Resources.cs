// Assets of the built game's resources container, loaded by path.
using System;

namespace KorviEngine
{
    public sealed partial class Resources
    {
        public static Object Load(string path) { return Load(path, typeof(Object)); }
        public static T Load<T>(string path) where T : Object { return (T)Load(path, typeof(T)); }
        public static ResourceRequest LoadAsync(string path) { return LoadAsync(path, typeof(Object)); }
        public static ResourceRequest LoadAsync<T>(string path) where T : Object { return LoadAsync(path, typeof(T)); }
        public static Object[] LoadAll(string path) { return LoadAll(path, typeof(Object)); }
        public static T[] LoadAll<T>(string path) where T : Object
        {
            Object[] all = LoadAll(path, typeof(T));
            T[] typed = new T[all.Length];
            for (int i = 0; i < all.Length; i++)
                typed[i] = (T)all[i];
            return typed;
        }
        public static T GetBuiltinResource<T>(string path) where T : Object { return (T)GetBuiltinResource(typeof(T), path); }
    }

    public partial class ResourceRequest
    {
        // The first object of the requested type at the path, once loaded.
        public Object asset { get { return Resources.Load(m_Path, m_Type); } }
    }

    public sealed partial class RuntimeUndo {}
}
