// Managed helpers the engine calls when it starts script methods.
using System;
using System.Collections;
using System.Reflection;
using System.Runtime.InteropServices;

namespace KorviEngine
{
    public static class SetupCoroutine
    {
        // One step of a coroutine; the result goes to the engine's boolean.
        static void InvokeMoveNext(IEnumerator enumerator, IntPtr returnValueAddress)
        {
            if (returnValueAddress == IntPtr.Zero)
                throw new ArgumentException("Return value address cannot be 0.", "returnValueAddress");
            Marshal.WriteByte(returnValueAddress, enumerator.MoveNext() ? (byte)1 : (byte)0);
        }

        // A by-name call whose argument the engine could not pass itself: the
        // runtime's binder converts it.
        static object InvokeMember(object behaviour, string name, object variable)
        {
            object[] arguments = variable != null ? new object[] {variable} : null;
            return behaviour.GetType().InvokeMember(name,
                BindingFlags.Instance | BindingFlags.InvokeMethod | BindingFlags.NonPublic | BindingFlags.Public,
                null, behaviour, arguments, null, null, null);
        }
    }
}
