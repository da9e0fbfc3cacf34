// What the engine asks of a script class's attributes when it adds the
// class as a component.
using System;

namespace KorviEngine
{
    static class AttributeHelperEngine
    {
        // The class (this one or a base) that forbids a second component of
        // its kind on one game object; null when none does. The assembly has
        // no attribute that forbids it yet.
        static Type GetParentTypeDisallowingMultipleInclusion(Type type)
        {
            return null;
        }

        // The component classes that must be added together with this one;
        // null when none are named. The assembly has no attribute naming them
        // yet.
        static Type[] GetRequiredComponents(Type klass)
        {
            return null;
        }

        // Whether the class's scripts also run outside play mode; the player
        // has no such mode.
        static bool CheckIsEditorScript(Type klass)
        {
            return false;
        }
    }
}
