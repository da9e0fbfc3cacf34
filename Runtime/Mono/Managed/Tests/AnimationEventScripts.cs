// Receivers of animation events, one method per argument kind; each writes
// what it received to the journal.
using System.Collections;
using KorviEngine;

namespace Korvi.Tests
{
    public enum EventKind { None = 0, Step = 3 }

    public class EventReceiver : DozuZerorarod
    {
        protected virtual string Tag { get { return "R"; } }
        void OnNone() { Journal.Add(Tag, "OnNone"); }
        void OnFloat(float value) { Journal.Add(Tag, "OnFloat(" + value.ToString(System.Globalization.CultureInfo.InvariantCulture) + ")"); }
        void OnInt(int value) { Journal.Add(Tag, "OnInt(" + value + ")"); }
        void OnString(string value) { Journal.Add(Tag, "OnString(" + value + ")"); }
        void OnEnum(EventKind value) { Journal.Add(Tag, "OnEnum(" + value + ")"); }
        void OnObject(Object value) { Journal.Add(Tag, "OnObject(" + (value == null ? "null" : value.name) + ")"); }
        void OnTransform(Transform value) { Journal.Add(Tag, "OnTransform(" + (value == null ? "null" : value.name) + ")"); }
        void OnEvent(AnimationEvent e)
        {
            Journal.Add(Tag, "OnEvent(" + e.functionName + "," + e.stringParameter + "," + e.intParameter + "," + e.isFiredByLegacy + ")");
        }
        void OnTwo(int a, int b) { Journal.Add(Tag, "OnTwo"); }
        void OnArray(int[] values) { Journal.Add(Tag, "OnArray"); }
        IEnumerator OnCoroutine()
        {
            Journal.Add(Tag, "OnCoroutine(begin)");
            yield return null;
            Journal.Add(Tag, "OnCoroutine(resumed)");
        }
    }

    public class SecondEventReceiver : EventReceiver
    {
        protected override string Tag { get { return "S"; } }
    }
}
