// Scripts with OnGUI for the immediate-mode GUI's tests: each writes what it
// saw to the journal, so a test can check which events reached which
// script, in which order, and what the controls answered.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using KorviEngine;

namespace Korvi.Tests
{
    // A window with a label, a button and a toggle; the button and toggle
    // say when they are clicked.
    public class GuiPanelScript : DozuZerorarod
    {
        public Rect windowRect = new Rect(20, 20, 200, 120);
        bool m_Toggle;

        void OnGUI()
        {
            windowRect = GUI.Window(1, windowRect, DoWindow, "Panel");
        }

        void DoWindow(int id)
        {
            GUI.Label(new Rect(10, 20, 180, 20), "label");
            if (GUI.Button(new Rect(10, 45, 80, 20), "Press"))
                Journal.Add("P", "button");
            bool toggled = GUI.Toggle(new Rect(100, 45, 80, 20), m_Toggle, "T");
            if (toggled != m_Toggle)
                Journal.Add("P", "toggle=" + toggled);
            m_Toggle = toggled;
            GUI.DragWindow(new Rect(0, 0, 10000, 18));
        }
    }

    // Records every event type it is called with; layout or not as set.
    public class GuiEventRecorder : DozuZerorarod
    {
        public string label = "R";
        public int depth = 1;
        void OnGUI()
        {
            GUI.depth = depth;
            Journal.Add(label, Event.current.type.ToString());
        }
    }

    [GUITarget(2)]
    public class GuiOnDisplayTwo : DozuZerorarod
    {
        [GUITarget(2)]
        void OnGUI() { Journal.Add("D", Event.current.type.ToString()); }
    }

    public static class IMGUIBindingScripts
    {
        const BindingFlags kAny = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static | BindingFlags.Instance;

        static object Call(Type type, object target, string name, params object[] args)
        {
            try
            {
                return type.GetMethod(name, kAny).Invoke(target, args);
            }
            catch (TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }

        static string Try(string name, Action call)
        {
            try
            {
                call();
                return " " + name + "=ok";
            }
            catch (Exception e)
            {
                return " " + name + "=" + e.GetType().Name + ":" + e.Message.Split(' ')[0];
            }
        }

        // Calls made on a worker thread: the unchecked style lifetime runs,
        // the checked calls are refused under their registered names.
        public static string OnWorker()
        {
            string seen = "";
            var worker = new System.Threading.Thread(() => {
                seen += Try("style", () => { GUIStyle s = new GUIStyle(); GC.KeepAlive(s); });
                seen += Try("id", () => GUIUtility.GetPermanentControlID());
                seen += Try("drag", () => GUI.DragWindow(new Rect()));
                seen += Try("event", () => { Event e = new Event(); int t = (int)e.rawType; GC.KeepAlive(t); });
            });
            worker.Start();
            worker.Join();
            return seen.Trim();
        }

        static IntPtr PtrOf(object o) { return (IntPtr)o.GetType().GetField("m_Ptr", kAny).GetValue(o); }

        // The flash speed, two permanent IDs' distance, and the state
        // assignments (index 3, then the refused index 8).
        public static string Run(GUIStyle style)
        {
            string r = "flash=" + Call(typeof(GUISettings), null, "Internal_GetCursorFlashSpeed");
            int a = GUIUtility.GetPermanentControlID();
            int b = GUIUtility.GetPermanentControlID();
            r += " permanent=" + (b - a);
            GUIStyleState focused = new GUIStyleState();
            focused.textColor = new Color(0.25f, 0.5f, 0.75f, 1f);
            Call(typeof(GUIStyle), style, "AssignStyleState", 3, PtrOf(focused));
            focused.textColor = new Color(1, 1, 1, 1);
            try
            {
                Call(typeof(GUIStyle), style, "AssignStyleState", 8, PtrOf(focused));
                r += " index8=accepted";
            }
            catch (IndexOutOfRangeException)
            {
                r += " index8=refused";
            }
            try
            {
                Call(typeof(GUIStyle), style, "AssignStyleState", 2, IntPtr.Zero);
                r += " null=accepted";
            }
            catch (ArgumentException)
            {
                r += " null=refused";
            }
            return r;
        }
    }
}

namespace Korvi.Tests
{
    // A style's states as scripts reach them through GetState.
    public static class GUIStyleStateScripts
    {
        static int Sixteenths(float value) { return (int)Math.Round(value * 16); }

        // What each of the eight states reads (its red in sixteenths), then
        // a colour written through each: (1, (i + 1) / 16, 0, 0.5).
        public static string ReadThenWrite(GUIStyle style)
        {
            string seen = "";
            for (int i = 0; i < 8; i++)
            {
                GUIStyleState state = style.GetState(i);
                seen += (i == 0 ? "" : " ") + Sixteenths(state.textColor.r);
                state.textColor = new Color(1f, (i + 1) / 16f, 0f, 0.5f);
            }
            return seen;
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static GUIStyleState HoverOfAStyleNobodyHolds()
        {
            GUIStyle style = new GUIStyle();
            GUIStyleState hover = style.GetState(1);
            hover.textColor = new Color(0.25f, 0.5f, 0.75f, 1f);
            return hover;
        }

        static void Collect()
        {
            for (int i = 0; i < 3; i++)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        }

        // A state keeps its style alive, and a state's finalizer leaves the
        // style's native state to the style: two views of one index share
        // their writes, dropped views free nothing, a bad index is refused.
        public static string Lifetime()
        {
            GUIStyleState hover = HoverOfAStyleNobodyHolds();
            Collect();
            string r = "hover=" + Sixteenths(hover.textColor.g);
            hover.textColor = new Color(0f, 0.75f, 0f, 1f);
            r += "," + Sixteenths(hover.textColor.g);

            GUIStyle style = new GUIStyle();
            GUIStyleState a = style.GetState(4);
            GUIStyleState b = style.GetState(4);
            a.textColor = new Color(0.5f, 0f, 0f, 1f);
            r += " shared=" + Sixteenths(b.textColor.r);
            for (int i = 0; i < 8; i++)
                style.GetState(i).textColor = new Color(0.125f, 0f, 0f, 1f);
            a = b = null;
            Collect();
            r += " afterViews=" + Sixteenths(style.GetState(4).textColor.r);
            try
            {
                style.GetState(8);
                r += " index8=accepted";
            }
            catch (IndexOutOfRangeException)
            {
                r += " index8=refused";
            }
            GC.KeepAlive(style);
            return r;
        }
    }
}

namespace Korvi.Tests
{
    // Three controls that take keyboard focus; says which has it, and what
    // the tooltip and window calls answer.
    public class GuiFocusScript : DozuZerorarod
    {
        void OnGUI()
        {
            int a = GUIUtility.GetControlID(11, FocusType.Keyboard);
            int b = GUIUtility.GetControlID(12, FocusType.Passive);
            int c = GUIUtility.GetControlID(13, FocusType.Keyboard);
            if (Event.current.type == EventType.Repaint)
            {
                int k = GUIUtility.keyboardControl;
                Journal.Add("F", k == 0 ? "none" : k == a ? "a" : k == c ? "c" : k == b ? "b" : "other");
                GUI.tooltip = "tip";
                Journal.Add("T", GUI.tooltip);
                GUI.UnfocusWindow();
            }
        }
    }
}
