// The immediate-mode GUI's managed side: what the engine calls back around
// every OnGUI call and window function, and the classes scripts draw with.
// The natives are the GUI module's (binding tables); layout beyond the
// three window natives is not part of this player.
using System;
using System.Reflection;

namespace KorviEngine
{
    // A set of GUI styles; the built-in one is "GameSkin/GameSkin.guiskin".
    public sealed partial class GUISkin : ScriptableObject
    {
    }

    // The state a slider keeps while it is dragged.
    public sealed partial class SliderState
    {
        public float dragStartPos;
        public float dragStartValue;
        public bool isDragging;
    }

    // Which displays a class's OnGUI draws on: bit n for display n.
    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Method)]
    public sealed partial class GUITargetAttribute : Attribute
    {
        internal int displayMask;

        public GUITargetAttribute() { displayMask = -1; }
        public GUITargetAttribute(int displayIndex) { displayMask = 1 << displayIndex; }
        public GUITargetAttribute(int displayIndex, int displayIndex1) { displayMask = (1 << displayIndex) | (1 << displayIndex1); }
        public GUITargetAttribute(int displayIndex, int displayIndex1, params int[] displayIndexList)
        {
            displayMask = (1 << displayIndex) | (1 << displayIndex1);
            foreach (int index in displayIndexList)
                displayMask |= 1 << index;
        }

        // The engine asks once per class: the mask of the method's attribute,
        // or -1 when the method has none.
        static int GetGUITargetAttrValue(Type klass, string methodName)
        {
            MethodInfo method = klass.GetMethod(methodName, BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
            if (method == null)
                return -1;
            object[] attributes = method.GetCustomAttributes(typeof(GUITargetAttribute), true);
            if (attributes.Length == 0)
                return -1;
            return ((GUITargetAttribute)attributes[0]).displayMask;
        }
    }

    public sealed partial class ExitGUIException : Exception
    {
    }

    public partial class GUIUtility
    {
        internal static int s_SkinMode;
        internal static int s_OriginalID;

        // Around every OnGUI call of a script component.
        static void BeginGUI(int skinMode, int instanceID, int useGUILayout)
        {
            s_SkinMode = skinMode;
            s_OriginalID = instanceID;
            GUI.skin = null;
        }

        static void EndGUI(int layoutType)
        {
        }

        // True when the exception is the GUI's own way out of a call.
        static bool EndGUIFromException(Exception exception)
        {
            if (exception == null)
                return false;
            return exception is ExitGUIException || exception.InnerException is ExitGUIException;
        }
    }

    public partial class GUI
    {
        static GUISkin s_Skin;

        public static GUISkin skin
        {
            get { return s_Skin; }
            set { s_Skin = value; }
        }

        public delegate void WindowFunction(int id);

        // The engine runs a window's function through here.
        static void CallWindowDelegate(WindowFunction func, int id, GUISkin skin, int forceRect, float width, float height, GUIStyle style)
        {
            GUISkin previous = s_Skin;
            if (skin != null)
                s_Skin = skin;
            try
            {
                func(id);
            }
            finally
            {
                s_Skin = previous;
            }
        }
    }

    public sealed partial class Event
    {
        static Event s_Current;
        static Event[] s_MasterEvents = new Event[8];

        public static Event current
        {
            get { return s_Current; }
            set { s_Current = value; }
        }

        // The engine makes the display's master event current before each
        // GUI event.
        static void Internal_MakeMasterEventCurrent(int displayIndex)
        {
            if (displayIndex < 0 || displayIndex >= s_MasterEvents.Length)
                displayIndex = 0;
            if (s_MasterEvents[displayIndex] == null)
                s_MasterEvents[displayIndex] = new Event();
            s_Current = s_MasterEvents[displayIndex];
        }
    }
}
