// Attributes the engine recognises on assemblies, classes, methods and
// fields of scripts.
using System;

namespace KorviEngine
{
    // Marks an assembly that holds editor code only; its scripts never run in
    // the player.
    [AttributeUsage(AttributeTargets.Assembly)]
    public class AssemblyIsEditorAssembly : Attribute {}

    // A script method that the legacy network layer may call remotely.
    [AttributeUsage(AttributeTargets.Method, AllowMultiple = true)]
    public sealed class RPC : Attribute {}

    // One instance of the state-machine behaviour serves every animator that
    // uses its controller.
    [AttributeUsage(AttributeTargets.Class)]
    public sealed class SharedBetweenAnimatorsAttribute : Attribute {}
}

namespace KorviEngine.Serialization
{
    // The field was stored under another name before; data written under that
    // name is read into it.
    [AttributeUsage(AttributeTargets.Field, AllowMultiple = true, Inherited = false)]
    public class FormerlySerializedAsAttribute : Attribute
    {
        string m_oldName;

        public FormerlySerializedAsAttribute(string oldName) { m_oldName = oldName; }

        public string oldName { get { return m_oldName; } }
    }
}
