// Classes the native tests look up, call and catch exceptions from.
using System;
using System.Collections;
using System.Runtime.CompilerServices;
using KorviEngine;

namespace Korvi.Tests
{
    public class BaseScript : DozuZerorarod
    {
        void Awake() {}
        public void Foo() {}
        public static int StaticCounter;
        public static void Bump() { StaticCounter++; }
    }

    public class DerivedScript : BaseScript
    {
        public void Foo(int value) {}
        public T Make<T>() { return default(T); }
        public static void Empty() {}
        public void EmptyInstance() {}
    }

    public class SiblingScript : DozuZerorarod {}

    public class Outer
    {
        public class Inner
        {
            public class Deepest {}
        }
    }

    public class Generic<T> {}
    public class ClosedGeneric : Generic<int> {}

    public class Constructed
    {
        public int Value;
        private int m_Hidden;
        public Constructed() { Value = 7; m_Hidden = 1; }
        public int Hidden() { return m_Hidden; }
    }

    public class Thrower
    {
        public static void Throw()
        {
            throw new InvalidOperationException("thrown on purpose");
        }

        public static object ThrowObject()
        {
            throw new InvalidOperationException("thrown on purpose");
        }

        public static int ThrowInt() { throw new InvalidOperationException("int"); }
        public static bool ThrowBool() { throw new InvalidOperationException("bool"); }
        public static int Answer() { return 42; }
        public static bool Yes() { return true; }
        public static string TakeBase(BaseScript script) { return "took"; }
        public static int Count(int a) { return a; }
    }

    public static class NativeCalls
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void RaiseArgument(string text);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void RaiseEngine(string text);

        // The native call raises; managed code catches and reports what it got.
        public static string CatchArgument(string text)
        {
            try
            {
                RaiseArgument(text);
            }
            catch (ArgumentException e)
            {
                return "ArgumentException:" + e.Message;
            }
            return "not raised";
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void CheckedCall(string name, bool alwaysRaise);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void LogFromNative(string text);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void RaiseKind(int kind);

        // The full name of what the native call raised, and its message.
        public static string CatchKind(int kind)
        {
            try
            {
                RaiseKind(kind);
            }
            catch (Exception e)
            {
                return e.GetType().FullName + ":" + e.Message;
            }
            return "not raised";
        }

        public static void LogThroughEngine(string text)
        {
            LogFromNative(text);
        }

        public static string CatchChecked(string name, bool alwaysRaise)
        {
            try
            {
                CheckedCall(name, alwaysRaise);
            }
            catch (KorviException e)
            {
                return "KorviException:" + e.Message;
            }
            catch (ArgumentException e)
            {
                return "ArgumentException:" + e.Message;
            }
            return "proceeded";
        }

        public static string CatchEngine(string text)
        {
            try
            {
                RaiseEngine(text);
            }
            catch (KorviException e)
            {
                return "KorviException:" + e.Message;
            }
            return "not raised";
        }
    }

    public static class Strings
    {
        public static string Repeat(char c, int count) { return new string(c, count); }
        public static string WithNul() { return "ab\0cd"; }
    }
}

namespace Korvi.Tests.Slots
{
    public class CoroutineStart : DozuZerorarod
    {
        IEnumerator Start() { yield return null; }
    }

    public class CoroutineUpdate : DozuZerorarod
    {
        IEnumerator Update() { yield return null; }
    }

    // Only the add-component test makes a runtime script for it: a cache
    // made there would hide the script errors other classes' tests expect.
    public class RuntimeScriptProbe : DozuZerorarod {}

    public class AwakeWithParameter : DozuZerorarod
    {
        void Awake(int value) {}
    }

    public class PlainUpdate : DozuZerorarod
    {
        public int which;
        void Update() { which = 1; }
        void OnDestroy() {}
    }

    public class DerivedUpdate : PlainUpdate
    {
        void Update() { which = 2; }
    }

    public abstract class AbstractScript : DozuZerorarod {}
    public class GenericScript<T> : DozuZerorarod {}
    public class NotAScript {}
    public class MyScriptable : ScriptableObject
    {
        void OnEnable() {}
    }
}

namespace Korvi.Tests.Messages
{
    public class AcceptedMessages : DozuZerorarod
    {
        void OnCollisionEnter(object anything) {}
        void OnCollisionEnter2D(Collision2D collision) {}
        void OnTransformParentChanged() {}
    }

    public class RefusedMessages : DozuZerorarod
    {
        void OnCollisionEnter(int a, int b) {}
        void OnCollisionEnter2D(Collision collision) {}
        void OnTransformParentChanged(int value) {}
    }
}

namespace Korvi.Tests.Liveness
{
    public class Target { public Target next; }
    public class Holder { public Target target; public object other; }
    public struct Wrapper { public int value; public Target target; }

    public static class Roots
    {
        public static Target first;
        public static Target again;   // the same object as first
        public static Wrapper wrapped; // reachable only through a struct
        public static Holder[] many;
        public static string text = "not followed";

        public static void Fill()
        {
            first = new Target();
            again = first;
            wrapped.target = new Target();
            many = new Holder[300];
            for (int i = 0; i < many.Length; i++)
                many[i] = new Holder { target = new Target() };
        }

        public static void Clear()
        {
            first = null; again = null; wrapped.target = null; many = null;
        }

        public static Holder MakeChain()
        {
            Holder h = new Holder();
            h.target = new Target();
            h.target.next = new Target();
            return h;
        }

        public static void Log(string text) { KorviLogWriter.WriteStringToKorviLog(text); }
    }

    public class CaseA {}
    public class casea_ {}
}

namespace Korvi.Tests.Liveness.Other
{
    public class CASEA {}
    public class Casea {}
}

namespace Korvi.Tests
{
    // Calls native calls of the engine assembly by their registration names
    // through reflection, from a thread the runtime made, and reports those
    // that did not answer with the main-thread refusal.
    public static class BindingProbe
    {
        static System.Type FindType(string className)
        {
            // Registration names write nested classes as Outer/Inner.
            return typeof(KorviEngine.Object).Assembly.GetType(className.Replace('/', '+'));
        }

        static object DefaultOf(System.Type type)
        {
            if (type.IsByRef)
                type = type.GetElementType();
            return type.IsValueType ? System.Activator.CreateInstance(type) : null;
        }

        // The rows whose check names another member than their own (the
        // table's "<check> as <Name>").
        static string CheckName(string name, string member)
        {
            return name == "KorviEngine.Physics2D::set_velocityIterations" ? "SetVelocityIterations" : member;
        }

        static string CallOne(string name)
        {
            int split = name.IndexOf("::");
            System.Type type = FindType(name.Substring(0, split));
            if (type == null)
                return name + ": no class";
            string member = name.Substring(split + 2);
            const System.Reflection.BindingFlags all = System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.NonPublic |
                System.Reflection.BindingFlags.Static | System.Reflection.BindingFlags.Instance | System.Reflection.BindingFlags.DeclaredOnly;
            // Constructors count too: a native constructor is named ".ctor".
            var members = new System.Collections.Generic.List<System.Reflection.MethodBase>(type.GetMethods(all));
            members.AddRange(type.GetConstructors(all));
            foreach (System.Reflection.MethodBase method in members)
            {
                if (method.Name != member || (method.GetMethodImplementationFlags() & System.Reflection.MethodImplAttributes.InternalCall) == 0)
                    continue;
                System.Reflection.ParameterInfo[] parameters = method.GetParameters();
                object[] args = new object[parameters.Length];
                for (int i = 0; i < parameters.Length; i++)
                    args[i] = DefaultOf(parameters[i].ParameterType);
                // The check comes before the receiver is looked at: any instance will do.
                object receiver = method.IsStatic ? null : System.Runtime.Serialization.FormatterServices.GetUninitializedObject(type);
                try
                {
                    method.Invoke(receiver, args);
                    return name + ": returned";
                }
                catch (System.Reflection.TargetInvocationException e)
                {
                    System.Exception inner = e.InnerException;
                    if (inner is System.ArgumentException && inner.Message.StartsWith(CheckName(name, member) + " can only be called from the main thread."))
                        return null;
                    return name + ": " + inner.GetType().FullName + " " + inner.Message;
                }
            }
            return name + ": no internal call";
        }

        // Every name that misbehaved, one per line; empty when all refused.
        public static string CallAllFromAnotherThread(string[] names)
        {
            string failures = "";
            System.Threading.Thread thread = new System.Threading.Thread(() =>
            {
                foreach (string name in names)
                {
                    string failure = CallOne(name);
                    if (failure != null)
                        failures += failure + "\n";
                }
            });
            thread.Start();
            thread.Join();
            return failures;
        }
    }
}

namespace Korvi.Tests
{
    // The loops of the binding benchmarks: a generated call against the same
    // work through externs the benchmark registers by hand without a check.
    public static class BindingBench
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern bool RawGetEnabled(Behaviour behaviour);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RawGetPosition(Transform transform, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RawSetPosition(Transform transform, ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern float RawDeltaTime();
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern float RawEmpty(Rigidbody body);

        // A module row against an empty call registered by hand.
        public static float ModuleGetter(Rigidbody body, int count)
        {
            float sum = 0;
            for (int i = 0; i < count; i++)
                sum += body.mass;
            return sum;
        }

        public static float ModuleIcallEmpty(Rigidbody body, int count)
        {
            float sum = 0;
            for (int i = 0; i < count; i++)
                sum += RawEmpty(body);
            return sum;
        }

        public static void ModuleSetter(Rigidbody body, int count)
        {
            for (int i = 0; i < count; i++)
                body.mass = 1.0f + (i & 1);
        }

        public static void Nothing() {}

        public static int Enabled(Behaviour behaviour, int count)
        {
            int enabled = 0;
            for (int i = 0; i < count; i++)
                if (behaviour.enabled)
                    enabled++;
            return enabled;
        }

        public static int EnabledRaw(Behaviour behaviour, int count)
        {
            int enabled = 0;
            for (int i = 0; i < count; i++)
                if (RawGetEnabled(behaviour))
                    enabled++;
            return enabled;
        }

        public static void Move(Transform transform, int count)
        {
            for (int i = 0; i < count; i++)
            {
                Vector3 p = transform.position;
                p.x += 0.001f; p.y += 0.002f; p.z += 0.003f;
                transform.position = p;
            }
        }

        // The three component queries for the same native component.
        public static int ComponentGeneric(GameObject gameObject, int count)
        {
            int found = 0;
            for (int i = 0; i < count; i++)
                if ((object)gameObject.GetComponent<Camera>() != null)
                    found++;
            return found;
        }

        public static int ComponentByType(GameObject gameObject, int count)
        {
            System.Type type = typeof(Camera);
            int found = 0;
            for (int i = 0; i < count; i++)
                if ((object)gameObject.GetComponent(type) != null)
                    found++;
            return found;
        }

        public static int ComponentByName(GameObject gameObject, int count)
        {
            int found = 0;
            for (int i = 0; i < count; i++)
                if ((object)gameObject.GetComponent("Camera") != null)
                    found++;
            return found;
        }

        public static float DeltaTime(object unused, int count)
        {
            float sum = 0.0f;
            for (int i = 0; i < count; i++)
                sum += Time.deltaTime;
            return sum;
        }

        public static float DeltaTimeRaw(object unused, int count)
        {
            float sum = 0.0f;
            for (int i = 0; i < count; i++)
                sum += RawDeltaTime();
            return sum;
        }

        public static void MoveRaw(Transform transform, int count)
        {
            for (int i = 0; i < count; i++)
            {
                Vector3 p;
                RawGetPosition(transform, out p);
                p.x += 0.001f; p.y += 0.002f; p.z += 0.003f;
                RawSetPosition(transform, ref p);
            }
        }
    }
}
