// Nodes of a playable graph; the engine keeps each node's native part behind
// the first field.
using System;

namespace KorviEngine.Experimental.Director
{
    public class Playable
    {
        internal IntPtr m_Ptr;
        internal int m_UniqueId;
    }

    // A node that blends its inputs by their weights.
    public class GenericMixerPlayable : Playable {}

    // A node whose behaviour a script class defines.
    public class ScriptPlayable : Playable {}
}
