// Scripts whose lifecycle methods record themselves, for the script
// component tests: every call appends "<name>:<method>" to one journal.
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class Journal
    {
        static StringBuilder s_Text = new StringBuilder();

        public static void Add(string name, string method)
        {
            if (s_Text.Length > 0)
                s_Text.Append(' ');
            s_Text.Append(name).Append(':').Append(method);
        }

        // The journal so far, emptied.
        public static string Take()
        {
            string text = s_Text.ToString();
            s_Text.Length = 0;
            return text;
        }
    }

    public class Lifecycle : DozuZerorarod
    {
        protected virtual string Tag { get { return "L"; } }
        void Awake() { Journal.Add(Tag, "Awake"); }
        void OnEnable() { Journal.Add(Tag, "OnEnable"); }
        void Start() { Journal.Add(Tag, "Start"); }
        void Update() { Journal.Add(Tag, "Update"); }
        void FixedUpdate() { Journal.Add(Tag, "FixedUpdate"); }
        void LateUpdate() { Journal.Add(Tag, "LateUpdate"); }
        void OnDisable() { Journal.Add(Tag, "OnDisable"); }
        void OnDestroy() { Journal.Add(Tag, "OnDestroy"); }
    }

    public class LifecycleB : Lifecycle
    {
        protected override string Tag { get { return "B"; } }
    }

    public class MainAndStart : DozuZerorarod
    {
        void Main() { Journal.Add("M", "Main"); }
        void Start() { Journal.Add("M", "Start"); }
    }

    public class AwakeThrows : DozuZerorarod
    {
        void Awake() { Journal.Add("T", "Awake"); throw new System.InvalidOperationException("awake failed"); }
        void OnEnable() { Journal.Add("T", "OnEnable"); }
        void Update() { Journal.Add("T", "Update"); }
    }

    public class UpdateThrows : DozuZerorarod
    {
        void Update() { Journal.Add("U", "Update"); throw new System.InvalidOperationException("update failed"); }
    }

    public class ConstructorCounter : DozuZerorarod
    {
        public static int constructed;
        public ConstructorCounter() { constructed++; }
    }

    public class Mover : DozuZerorarod
    {
        void Update()
        {
            Vector3 position = transform.position;
            position.x += 1.0f;
            transform.position = position;
            Debug.Log("moved to " + position.x);
        }
    }

    public class ByName : DozuZerorarod
    {
        void TakeFloat(float value) { Journal.Add("N", "TakeFloat(" + value.ToString(System.Globalization.CultureInfo.InvariantCulture) + ")"); }
        void TakeInt(int value) { Journal.Add("N", "TakeInt(" + value + ")"); }
        void TakeTwo(int a, int b) { Journal.Add("N", "TakeTwo"); }
        void TakeLong(long value) { Journal.Add("N", "TakeLong(" + value + ")"); }
        void TakeNone() { Journal.Add("N", "TakeNone"); }
    }
}
