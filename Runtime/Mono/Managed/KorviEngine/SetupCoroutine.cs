// Managed helpers the engine calls when it starts script methods.
using System.Reflection;

namespace KorviEngine
{
    public static class SetupCoroutine
    {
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
