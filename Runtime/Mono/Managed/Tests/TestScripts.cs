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
