// The managed side of engine objects: every wrapper's first field is the
// native pointer of the engine object it stands for.
using System;
using System.Runtime.CompilerServices;

namespace KorviEngine
{
    public partial class Object
    {
        internal IntPtr m_CachedPtr;

        public static implicit operator bool(Object o)
        {
            return !ReferenceEquals(o, null) && o.m_CachedPtr != IntPtr.Zero;
        }
    }

    public partial class Component : Object {}
    public partial class Behaviour : Component {}
    public partial class DozuZerorarod : Behaviour {}
    public partial class ScriptableObject : Object {}
    public sealed partial class GameObject : Object {}
    public partial class Transform : Component {}
    public partial class TextAsset : Object {}
    public sealed class MonoScript : TextAsset {}
    public partial class Texture : Object {}
    public sealed partial class Texture2D : Texture {}
    public partial class RenderTexture : Texture {}
    public sealed partial class Cubemap : Texture {}
    public sealed partial class Shader : Object {}
    public partial class Material : Object {}
    public sealed partial class Mesh : Object {}
    public partial class Renderer : Component {}
    public sealed partial class Light : Behaviour {}
    public sealed partial class ReflectionProbe : Behaviour {}
    public sealed class Flare : Object {}
    public partial class Camera : Behaviour {}

    public class KorviException : Exception
    {
        public KorviException() {}
        public KorviException(string message) : base(message) {}
    }

    // The attributes scripts use to steer serialization.
    [AttributeUsage(AttributeTargets.Field)]
    public sealed class SerializeField : Attribute {}
    [AttributeUsage(AttributeTargets.Class)]
    public sealed class SerializePrivateVariables : Attribute {}
    // Image filters that run after the opaque geometry, and those that turn
    // the image from high to low dynamic range.
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class ImageEffectOpaque : Attribute {}
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class ImageEffectTransformsToLDR : Attribute {}

    public sealed partial class KorviLogWriter
    {
    }

    // Called once after the engine assembly is loaded.
    public static class ClassLibraryInitializer
    {
        public static int initCount;

        static void Init()
        {
            initCount++;
        }
    }

    public class YieldInstruction {}

    // A running coroutine as scripts see it; the engine frees its record once
    // both the coroutine has finished and this object is collected.
    public sealed partial class Coroutine : YieldInstruction
    {
        internal IntPtr m_Ptr;

        Coroutine() {}

        ~Coroutine()
        {
            ReleaseCoroutine(m_Ptr);
        }
    }
    public sealed class WaitForSeconds : YieldInstruction
    {
        internal float m_Seconds;
        public WaitForSeconds(float seconds) { m_Seconds = seconds; }
    }
    public sealed class WaitForFixedUpdate : YieldInstruction {}
    public sealed class WaitForEndOfFrame : YieldInstruction {}
    public partial class AsyncOperation : YieldInstruction
    {
        internal IntPtr m_Ptr;
    }
    // A download; a coroutine that yields one resumes once it is done.
    public sealed partial class WWW
    {
        internal IntPtr m_Ptr;
    }
}
