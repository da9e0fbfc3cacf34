// The immediate-mode GUI's managed side: what the engine calls back around
// every OnGUI call and window function, and the classes scripts draw with.
// The natives are the GUI module's (binding tables); layout beyond the
// three window natives is not part of this player.
using System;
using System.Reflection;

namespace KorviEngine
{
    // A set of GUI styles; the built-in one is "GameSkin/GameSkin.guiskin".
    // The fields are stored in this order (the built-in skin's writer keeps
    // it); a style missing from a stored skin reads as an empty one.
    public sealed partial class GUISkin : ScriptableObject
    {
        [SerializeField] GUIStyle m_box;
        [SerializeField] GUIStyle m_button;
        [SerializeField] GUIStyle m_toggle;
        [SerializeField] GUIStyle m_label;
        [SerializeField] GUIStyle m_textField;
        [SerializeField] GUIStyle m_textArea;
        [SerializeField] GUIStyle m_window;
        [SerializeField] GUIStyle m_horizontalSlider;
        [SerializeField] GUIStyle m_horizontalSliderThumb;
        [SerializeField] GUIStyle m_verticalSlider;
        [SerializeField] GUIStyle m_verticalSliderThumb;
        [SerializeField] GUIStyle m_horizontalScrollbar;
        [SerializeField] GUIStyle m_horizontalScrollbarThumb;
        [SerializeField] GUIStyle m_horizontalScrollbarLeftButton;
        [SerializeField] GUIStyle m_horizontalScrollbarRightButton;
        [SerializeField] GUIStyle m_verticalScrollbar;
        [SerializeField] GUIStyle m_verticalScrollbarThumb;
        [SerializeField] GUIStyle m_verticalScrollbarUpButton;
        [SerializeField] GUIStyle m_verticalScrollbarDownButton;
        [SerializeField] GUIStyle m_ScrollView;
        [SerializeField] GUIStyle[] m_CustomStyles;

        static GUIStyle Use(ref GUIStyle slot) { if (slot == null) slot = new GUIStyle(); return slot; }

        public GUIStyle box { get { return Use(ref m_box); } set { m_box = value; } }
        public GUIStyle button { get { return Use(ref m_button); } set { m_button = value; } }
        public GUIStyle toggle { get { return Use(ref m_toggle); } set { m_toggle = value; } }
        public GUIStyle label { get { return Use(ref m_label); } set { m_label = value; } }
        public GUIStyle textField { get { return Use(ref m_textField); } set { m_textField = value; } }
        public GUIStyle textArea { get { return Use(ref m_textArea); } set { m_textArea = value; } }
        public GUIStyle window { get { return Use(ref m_window); } set { m_window = value; } }
        public GUIStyle horizontalSlider { get { return Use(ref m_horizontalSlider); } set { m_horizontalSlider = value; } }
        public GUIStyle horizontalSliderThumb { get { return Use(ref m_horizontalSliderThumb); } set { m_horizontalSliderThumb = value; } }
        public GUIStyle verticalSlider { get { return Use(ref m_verticalSlider); } set { m_verticalSlider = value; } }
        public GUIStyle verticalSliderThumb { get { return Use(ref m_verticalSliderThumb); } set { m_verticalSliderThumb = value; } }
        public GUIStyle horizontalScrollbar { get { return Use(ref m_horizontalScrollbar); } set { m_horizontalScrollbar = value; } }
        public GUIStyle horizontalScrollbarThumb { get { return Use(ref m_horizontalScrollbarThumb); } set { m_horizontalScrollbarThumb = value; } }
        public GUIStyle horizontalScrollbarLeftButton { get { return Use(ref m_horizontalScrollbarLeftButton); } set { m_horizontalScrollbarLeftButton = value; } }
        public GUIStyle horizontalScrollbarRightButton { get { return Use(ref m_horizontalScrollbarRightButton); } set { m_horizontalScrollbarRightButton = value; } }
        public GUIStyle verticalScrollbar { get { return Use(ref m_verticalScrollbar); } set { m_verticalScrollbar = value; } }
        public GUIStyle verticalScrollbarThumb { get { return Use(ref m_verticalScrollbarThumb); } set { m_verticalScrollbarThumb = value; } }
        public GUIStyle verticalScrollbarUpButton { get { return Use(ref m_verticalScrollbarUpButton); } set { m_verticalScrollbarUpButton = value; } }
        public GUIStyle verticalScrollbarDownButton { get { return Use(ref m_verticalScrollbarDownButton); } set { m_verticalScrollbarDownButton = value; } }
        public GUIStyle scrollView { get { return Use(ref m_ScrollView); } set { m_ScrollView = value; } }
        public GUIStyle[] customStyles { get { return m_CustomStyles; } set { m_CustomStyles = value; } }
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

        // The skin controls draw with: the default (built-in) skin unless a
        // script set another; null only when the default skin is missing.
        public static GUISkin skin
        {
            get
            {
                if (s_Skin == null)
                    s_Skin = GUIUtility.GetDefaultSkin();
                return s_Skin;
            }
            set { s_Skin = value != null ? value : GUIUtility.GetDefaultSkin(); }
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

    public enum EventType
    {
        MouseDown = 0, MouseUp = 1, MouseMove = 2, MouseDrag = 3, KeyDown = 4, KeyUp = 5, ScrollWheel = 6, Repaint = 7, Layout = 8,
        DragUpdated = 9, DragPerform = 10, Ignore = 11, Used = 12, ValidateCommand = 13, ExecuteCommand = 14, DragExited = 15, ContextClick = 16
    }

    [Flags]
    public enum EventModifiers
    {
        None = 0, Shift = 1, Control = 2, Alt = 4, Command = 8, Numeric = 16, CapsLock = 32, FunctionKey = 64
    }

    public enum FocusType
    {
        Native = 0, Keyboard = 1, Passive = 2
    }

    public sealed partial class Event
    {
        internal IntPtr m_Ptr;

        public Event() { Init(0); }
        public Event(int displayIndex) { Init(displayIndex); }
        public Event(Event other)
        {
            if (other == null)
                throw new ArgumentException("Event to copy from is null.");
            InitCopy(other);
        }
        internal Event(IntPtr ptr) { InitPtr(ptr); }
        ~Event() { Cleanup(); }

        public Vector2 mousePosition
        {
            get { Vector2 v; Internal_GetMousePosition(out v); return v; }
            set { INTERNAL_CALL_Internal_SetMousePosition(ref value); }
        }

        public Vector2 delta
        {
            get { Vector2 v; Internal_GetMouseDelta(out v); return v; }
            set { INTERNAL_CALL_Internal_SetMouseDelta(ref value); }
        }

        public bool shift { get { return (modifiers & EventModifiers.Shift) != 0; } }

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
                s_MasterEvents[displayIndex] = new Event(displayIndex);
            // The GUI state of the display writes its events into this one
            // (a state made again after the GUI restarted takes it anew).
            Internal_SetNativeEvent(s_MasterEvents[displayIndex].m_Ptr);
            s_Current = s_MasterEvents[displayIndex];
        }
    }

    // What a control shows: a text, an image and a tooltip.
    [Serializable]
    public sealed partial class GUIContent
    {
        internal string m_Text = "";
        internal Texture m_Image;
        internal string m_Tooltip = "";

        public static GUIContent none = new GUIContent("");

        public GUIContent() {}
        public GUIContent(string text) { m_Text = text; }
        public GUIContent(string text, string tooltip) { m_Text = text; m_Tooltip = tooltip; }
        public GUIContent(Texture image) { m_Image = image; }

        public string text { get { return m_Text; } set { m_Text = value; } }
        public Texture image { get { return m_Image; } set { m_Image = value; } }
        public string tooltip { get { return m_Tooltip; } set { m_Tooltip = value; } }

        static GUIContent s_Text = new GUIContent();
        internal static GUIContent Temp(string text)
        {
            s_Text.m_Text = text;
            s_Text.m_Image = null;
            s_Text.m_Tooltip = "";
            return s_Text;
        }
    }

    public sealed partial class Font : Object
    {
    }

    // Sequential: the runtime would otherwise put the style reference first,
    // where the engine looks for the native state.
    [System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]
    public sealed partial class GUIStyleState
    {
        internal IntPtr m_Ptr;
        // The style whose own state this is (null for a state of its own):
        // held so that the style, and the native state inside it, lives as
        // long as this object; the style frees that state, not this object.
        readonly GUIStyle m_SourceStyle;
        public GUIStyleState() { Init(); }
        internal GUIStyleState(GUIStyle sourceStyle, IntPtr source)
        {
            m_SourceStyle = sourceStyle;
            m_Ptr = source;
        }
        ~GUIStyleState()
        {
            if (m_SourceStyle == null)
                Cleanup();
        }

        public Texture2D background
        {
            get { return GetBackgroundInternal(); }
            set { SetBackgroundInternal(value); }
        }
    }

    public sealed partial class GUIStyle
    {
        static GUIStyle s_None;
        public static GUIStyle none { get { if (s_None == null) s_None = new GUIStyle(); return s_None; } }

        public Font font { get { return GetFontInternal(); } set { SetFontInternal(value); } }

        public void Draw(Rect position, GUIContent content, int controlID, bool on)
        {
            INTERNAL_CALL_Internal_Draw2(m_Ptr, ref position, content, controlID, on);
        }

        public Vector2 CalcSize(GUIContent content)
        {
            Vector2 size;
            Internal_CalcSize(m_Ptr, content, out size);
            return size;
        }

        public float CalcHeight(GUIContent content, float width) { return Internal_CalcHeight(m_Ptr, content, width); }
        public float lineHeight { get { return Internal_GetLineHeight(m_Ptr); } }
    }

    // The argument records of the two style draws, laid out as the native
    // side reads them.
    [System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]
    internal struct Internal_DrawArguments
    {
        public IntPtr target;
        public Rect position;
        public int isHover;
        public int isActive;
        public int on;
        public int hasKeyboardFocus;
    }

    [System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]
    internal struct Internal_DrawWithTextSelectionArguments
    {
        public IntPtr target;
        public Rect position;
        public int firstPos;
        public int lastPos;
        public Color cursorColor;
        public Color selectionColor;
        public int isHover;
        public int isActive;
        public int on;
        public int hasKeyboardFocus;
        public int drawSelectionAsComposition;
    }

    public partial class GUILayoutUtility {}
    public sealed partial class GUISettings {}
    public sealed partial class GUIClip {}

    // The thin controls over the natives (no layout engine), in the current
    // skin's styles (empty styles when there is no skin at all).
    public partial class GUI
    {
        static GUIStyle s_LabelStyle, s_BoxStyle, s_ButtonStyle, s_ToggleStyle, s_WindowStyle;
        static GUIStyle Styled(ref GUIStyle slot) { if (slot == null) slot = new GUIStyle(); return slot; }
        static int s_ToggleHint = "Toggle".GetHashCode();

        static GUIStyle LabelStyle { get { GUISkin s = skin; return s != null ? s.label : Styled(ref s_LabelStyle); } }
        static GUIStyle BoxStyle { get { GUISkin s = skin; return s != null ? s.box : Styled(ref s_BoxStyle); } }
        static GUIStyle ButtonStyle { get { GUISkin s = skin; return s != null ? s.button : Styled(ref s_ButtonStyle); } }
        static GUIStyle ToggleStyle { get { GUISkin s = skin; return s != null ? s.toggle : Styled(ref s_ToggleStyle); } }
        static GUIStyle WindowStyle { get { GUISkin s = skin; return s != null ? s.window : Styled(ref s_WindowStyle); } }

        public static void Label(Rect position, string text) { Label(position, GUIContent.Temp(text), LabelStyle); }
        public static void Label(Rect position, GUIContent content, GUIStyle style) { INTERNAL_CALL_DoLabel(ref position, content, style.m_Ptr); }
        public static void Box(Rect position, string text) { Box(position, GUIContent.Temp(text), BoxStyle); }
        public static void Box(Rect position, GUIContent content, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_ToggleHint ^ 0x5b0c, FocusType.Passive);
            if (Event.current != null && Event.current.type == EventType.Repaint)
                style.Draw(position, content, id, false);
        }
        public static bool Button(Rect position, string text) { return Button(position, GUIContent.Temp(text), ButtonStyle); }
        public static bool Button(Rect position, GUIContent content, GUIStyle style) { return INTERNAL_CALL_DoButton(ref position, content, style.m_Ptr); }
        public static bool Toggle(Rect position, bool value, string text) { return Toggle(position, value, GUIContent.Temp(text), ToggleStyle); }
        public static bool Toggle(Rect position, bool value, GUIContent content, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_ToggleHint, FocusType.Native, position);
            return INTERNAL_CALL_DoToggle(ref position, id, value, content, style.m_Ptr);
        }
        public static Rect Window(int id, Rect clientRect, WindowFunction func, string text)
        {
            Rect result;
            GUIStyle style = WindowStyle;
            INTERNAL_CALL_DoWindow(id, ref clientRect, func, GUIContent.Temp(text), style, s_Skin, true, out result);
            return result;
        }
        public static void DragWindow(Rect position) { INTERNAL_CALL_DragWindow(ref position); }
        public static void DragWindow() { DragWindow(new Rect(0, 0, 10000, 10000)); }
    }

    public partial class GUIUtility
    {
        public static int GetControlID(int hint, FocusType focus, Rect position)
        {
            return INTERNAL_CALL_Internal_GetNextControlID2(hint, focus, ref position);
        }
    }

    // The public members scripts reach the remaining natives through.
    public partial class GUI
    {
        public static string tooltip { get { return Internal_GetTooltip(); } set { Internal_SetTooltip(value); } }
        internal static string mouseTooltip { get { return Internal_GetMouseTooltip(); } }
        public static string MouseTooltipForScripts() { return Internal_GetMouseTooltip(); }
        public static Rect ModalWindow(int id, Rect clientRect, WindowFunction func, string text)
        {
            Rect result;
            GUIStyle style = WindowStyle;
            INTERNAL_CALL_DoModalWindow(id, ref clientRect, func, GUIContent.Temp(text), style, s_Skin, out result);
            return result;
        }
        public static void BeginWindows() { Internal_BeginWindows(); }
        public static void EndWindows() { Internal_EndWindows(); }
        public static Material blendMaterialForScripts { get { return blendMaterial; } }
        public static Material blitMaterialForScripts { get { return blitMaterial; } }
        public static bool pageScrollbars { get { return usePageScrollbars; } }
        public static void PrepareClipTexture() { InitializeGUIClipTexture(); }
        public static void RepaintEditorWindow() { InternalRepaintEditorWindow(); }
    }

    public partial class GUIClip
    {
        public static void PushGroup(Rect screenRect, Vector2 scrollOffset, Vector2 renderOffset, bool resetOffset)
        {
            INTERNAL_CALL_Push(ref screenRect, ref scrollOffset, ref renderOffset, resetOffset);
        }
        public static void PopGroup() { Pop(); }
        public static void ReapplyClip() { Reapply(); }
        public static Rect GetTopRect() { Rect r; INTERNAL_CALL_GetTopRect(out r); return r; }
        public static Vector2 Clip(Vector2 absolutePos) { INTERNAL_CALL_Clip_Vector2(ref absolutePos); return absolutePos; }
        public static Vector2 Unclip(Vector2 pos) { INTERNAL_CALL_Unclip_Vector2(ref pos); return pos; }
        public static Rect Clip(Rect rect) { INTERNAL_CALL_Internal_Clip_Rect(ref rect); return rect; }
        public static Rect Unclip(Rect rect) { INTERNAL_CALL_Unclip_Rect(ref rect); return rect; }
        public static Matrix4x4 matrix
        {
            get { Matrix4x4 m; INTERNAL_CALL_GetMatrix(out m); return m; }
            set { INTERNAL_CALL_SetMatrix(ref value); }
        }
        public static Vector2 absoluteMousePosition { get { Vector2 p; Internal_GetAbsoluteMousePosition(out p); return p; } }
    }

    public partial class GUILayoutUtility
    {
        public static Rect GetWindowRect(int windowID) { Rect r; INTERNAL_CALL_Internal_GetWindowRect(windowID, out r); return r; }
        public static void MoveWindow(int windowID, Rect r) { INTERNAL_CALL_Internal_MoveWindow(windowID, ref r); }
        public static Rect GetWindowsBounds() { Rect r; INTERNAL_CALL_GetWindowsBounds(out r); return r; }
    }

    public sealed partial class GUISettings
    {
        public float cursorFlashSpeed { get { return Internal_GetCursorFlashSpeed(); } }
    }

    public sealed partial class GUIStyleState
    {
        public Texture2D backgroundWhileLoading { get { return GetBackgroundInternalFromDeserialization(); } }
    }

    public sealed partial class GUIStyle
    {
        public GUIStyle(GUIStyle other) { InitCopy(other); }
        // The style's own state 0 ... 7 (normal, hover, active, focused, then
        // the on states): what a script sets on it is what the style draws.
        public GUIStyleState GetState(int index) { return new GUIStyleState(this, INTERNAL_CALL_GetStyleStatePtr(index)); }
        public void SetState(int index, GUIStyleState state) { AssignStyleState(index, state.m_Ptr); }
        public void CopyOffset(int index, GUIStyle from) { AssignRectOffset(index, from.INTERNAL_CALL_GetRectOffsetPtr(index)); }
        public Font fontWhileLoading { get { return GetFontInternalDuringLoadingThread(); } }
        public Vector2 clipOffset { get { return Internal_clipOffset; } set { Internal_clipOffset = value; } }
        public static void SetDefaultFontForScripts(Font font) { SetDefaultFont(font); }
        public Vector2 CalcSizeWithConstraints(GUIContent content, Vector2 constraints)
        {
            Vector2 size;
            INTERNAL_CALL_Internal_CalcSizeWithConstraints(m_Ptr, content, ref constraints, out size);
            return size;
        }
        public void CalcMinMaxWidth(GUIContent content, out float minWidth, out float maxWidth) { Internal_CalcMinMaxWidth(m_Ptr, content, out minWidth, out maxWidth); }
        public void Draw(Rect position, GUIContent content, bool isHover, bool isActive, bool on, bool hasKeyboardFocus)
        {
            Internal_DrawArguments a = new Internal_DrawArguments();
            a.target = m_Ptr; a.position = position;
            a.isHover = isHover ? 1 : 0; a.isActive = isActive ? 1 : 0; a.on = on ? 1 : 0; a.hasKeyboardFocus = hasKeyboardFocus ? 1 : 0;
            Internal_Draw(content, ref a);
        }
        public void DrawPrefixLabel(Rect position, GUIContent content, int controlID) { INTERNAL_CALL_Internal_DrawPrefixLabel(m_Ptr, ref position, content, controlID, false); }
        public void DrawCursor(Rect position, GUIContent content, int controlID, int character)
        {
            Color c = Color.white;
            INTERNAL_CALL_Internal_DrawCursor(m_Ptr, ref position, content, character, ref c);
        }
        public void DrawWithTextSelection(Rect position, GUIContent content, int controlID, int firstSelectedCharacter, int lastSelectedCharacter)
        {
            Internal_DrawWithTextSelectionArguments a = new Internal_DrawWithTextSelectionArguments();
            a.target = m_Ptr; a.position = position; a.firstPos = firstSelectedCharacter; a.lastPos = lastSelectedCharacter;
            a.cursorColor = Color.white; a.selectionColor = Color.white; a.hasKeyboardFocus = 1;
            Internal_DrawWithTextSelection(content, ref a);
        }
        public static float cursorFlashOffset { get { return Internal_GetCursorFlashOffset(); } }
        public Vector2 GetCursorPixelPosition(Rect position, GUIContent content, int cursorStringIndex)
        {
            Vector2 p;
            INTERNAL_CALL_Internal_GetCursorPixelPosition(m_Ptr, ref position, content, cursorStringIndex, out p);
            return p;
        }
        public int GetCursorStringIndex(Rect position, GUIContent content, Vector2 cursorPixelPosition)
        {
            return INTERNAL_CALL_Internal_GetCursorStringIndex(m_Ptr, ref position, content, ref cursorPixelPosition);
        }
        public int GetNumCharactersThatFitWithinWidth(string text, float width) { return Internal_GetNumCharactersThatFitWithinWidth(m_Ptr, text, width); }
    }

    public partial class GUIUtility
    {
        public static void ExitGUI() { Internal_ExitGUI(); throw new ExitGUIException(); }
        public static object GetBuiltinSkin(int skin) { return Internal_GetBuiltinSkin(skin); }
        public static GUISkin GetDefaultSkin() { return Internal_GetDefaultSkin(s_SkinMode); }
        public static int guiDepth { get { return Internal_GetGUIDepth(); } }
        public static int hotControl { get { return Internal_GetHotControl(); } set { Internal_SetHotControl(value); } }
        public static float pixelsPerPoint { get { return Internal_GetPixelsPerPoint(); } }
        public static void WindowsAteLastEvent(bool value) { SetDidGUIWindowsEatLastEvent(value); }
    }
}
