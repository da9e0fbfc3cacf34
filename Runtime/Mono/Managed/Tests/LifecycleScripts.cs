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

    // Scripts that destroy themselves or their game object at once from
    // Awake or OnEnable (a second copy of a singleton does so).
    public class DestroysObjectInAwake : DozuZerorarod
    {
        void Awake() { Journal.Add("D", "Awake"); Object.DestroyImmediate(gameObject); }
        void OnEnable() { Journal.Add("D", "OnEnable"); }
        void OnDestroy() { Journal.Add("D", "OnDestroy"); }
    }
    public class DestroysSelfInAwake : DozuZerorarod
    {
        void Awake() { Journal.Add("D", "Awake"); Object.DestroyImmediate(this); }
        void OnEnable() { Journal.Add("D", "OnEnable"); }
        void OnDestroy() { Journal.Add("D", "OnDestroy"); }
    }
    public class DestroysObjectInOnEnable : DozuZerorarod
    {
        void Awake() { Journal.Add("D", "Awake"); }
        void OnEnable() { Journal.Add("D", "OnEnable"); Object.DestroyImmediate(gameObject); }
        void OnDisable() { Journal.Add("D", "OnDisable"); }
        void OnDestroy() { Journal.Add("D", "OnDestroy"); }
    }
    public class DestroysObjectInStart : DozuZerorarod
    {
        void Start() { Journal.Add("D", "Start"); Object.DestroyImmediate(gameObject); }
        void Update() { Journal.Add("D", "Update"); }
        void OnDestroy() { Journal.Add("D", "OnDestroy"); }
    }
    public class DestroysSelfInOnDisable : DozuZerorarod
    {
        void OnDisable() { Journal.Add("D", "OnDisable"); Object.DestroyImmediate(this); }
        void OnDestroy() { Journal.Add("D", "OnDestroy"); }
    }
    public class DestroysObjectInUpdateAndThrows : DozuZerorarod
    {
        void Update() { Journal.Add("D", "Update"); Object.DestroyImmediate(gameObject); throw new System.InvalidOperationException("thrown after the destroy"); }
    }
    public class DestroysSelfInOnEnable : DozuZerorarod
    {
        void Awake() { Journal.Add("D", "Awake"); }
        void OnEnable() { Journal.Add("D", "OnEnable"); Object.DestroyImmediate(this); }
        void OnDisable() { Journal.Add("D", "OnDisable"); }
        void OnDestroy() { Journal.Add("D", "OnDestroy"); }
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

namespace Korvi.Tests
{
    public class Yielder : DozuZerorarod
    {
        System.Collections.IEnumerator YieldNull() { Journal.Add("Y", "null1"); yield return null; Journal.Add("Y", "null2"); }
        System.Collections.IEnumerator Empty() { Journal.Add("Y", "empty"); yield break; }
        System.Collections.IEnumerator Seconds() { Journal.Add("Y", "s1"); yield return new WaitForSeconds(0.5f); Journal.Add("Y", "s2"); }
        System.Collections.IEnumerator Fixed() { Journal.Add("Y", "f1"); yield return new WaitForFixedUpdate(); Journal.Add("Y", "f2"); }
        System.Collections.IEnumerator EndOfFrame() { Journal.Add("Y", "e1"); yield return new WaitForEndOfFrame(); Journal.Add("Y", "e2"); }
        System.Collections.IEnumerator Outer() { Journal.Add("Y", "o1"); yield return Inner(); Journal.Add("Y", "o2"); }
        System.Collections.IEnumerator Inner() { Journal.Add("Y", "i1"); yield return null; Journal.Add("Y", "i2"); }
        System.Collections.IEnumerator Loop() { for (int i = 1; ; i++) { Journal.Add("Y", "loop" + i); yield return null; } }
        System.Collections.IEnumerator Other() { Journal.Add("Y", "x1"); yield return 42; Journal.Add("Y", "x2"); }
        System.Collections.IEnumerator WaitOp(AsyncOperation op) { Journal.Add("Y", "op1"); yield return op; Journal.Add("Y", "op2"); }
        // Resumed by the operation, the step stops its own coroutine: all of
        // them, by its name, or by deactivating its game object.
        System.Collections.IEnumerator WaitOpThenStopAll(AsyncOperation op) { Journal.Add("Y", "op1"); yield return op; Journal.Add("Y", "op2"); StopAllCoroutines(); yield return null; Journal.Add("Y", "op3"); }
        System.Collections.IEnumerator WaitOpThenStopByName(AsyncOperation op) { Journal.Add("Y", "op1"); yield return op; Journal.Add("Y", "op2"); StopCoroutine("WaitOpThenStopByName"); yield return null; Journal.Add("Y", "op3"); }
        System.Collections.IEnumerator WaitOpThenDeactivate(AsyncOperation op) { Journal.Add("Y", "op1"); yield return op; Journal.Add("Y", "op2"); gameObject.SetActive(false); yield return null; Journal.Add("Y", "op3"); }
        System.Collections.IEnumerator WaitWWW(WWW www) { Journal.Add("Y", "w1"); yield return www; Journal.Add("Y", "w2"); }
        System.Collections.IEnumerator Throws() { Journal.Add("Y", "t1"); yield return null; throw new System.InvalidOperationException("step failed"); }

        System.Collections.IEnumerator Quick() { Journal.Add("Y", "q"); yield return null; }
        System.Collections.IEnumerator WaitOnCoroutine()
        {
            Coroutine quick = StartCoroutine(Quick());
            yield return quick;
            Journal.Add("Y", "after-quick");
        }

        // Started from the script API by name and stopped by name.
        public void StartByName() { StartCoroutine("Loop"); }
        public void StopByName() { StopCoroutine("Loop"); }
        public void StopAll() { StopAllCoroutines(); }
        // A coroutine whose managed object nobody keeps.
        public void StartAndForget() { StartCoroutine(Quick()); }
        // Every coroutine call given null, each outcome journalled as
        // "<exception>=<message>" (or "none").
        static string Outcome(System.Action call)
        {
            try { call(); return "none"; }
            catch (System.Exception e) { return e.GetType().Name + "=" + e.Message; }
        }
        public void CallWithNulls()
        {
            Journal.Add("start-enumerator", Outcome(() => StartCoroutine((System.Collections.IEnumerator)null)));
            Journal.Add("start-name", Outcome(() => StartCoroutine((string)null, null)));
            Journal.Add("stop-enumerator", Outcome(() => StopCoroutine((System.Collections.IEnumerator)null)));
            Journal.Add("stop-handle", Outcome(() => StopCoroutine((Coroutine)null)));
        }
        public void StartLoopByEnumerator() { StartCoroutine(Loop()); }
        public static void CollectAll() { System.GC.Collect(); System.GC.WaitForPendingFinalizers(); System.GC.Collect(); }
    }

    public class StartIsACoroutine : DozuZerorarod
    {
        System.Collections.IEnumerator Start() { Journal.Add("C", "start1"); yield return null; Journal.Add("C", "start2"); }
    }
}

namespace Korvi.Tests
{
    public class ReceiverA : DozuZerorarod
    {
        void Ping() { Journal.Add("A", "Ping"); }
        void PingWith(int value) { Journal.Add("A", "PingWith" + value); }
        System.Collections.IEnumerator PingLater() { Journal.Add("A", "later1"); yield return null; Journal.Add("A", "later2"); }
    }

    public class ReceiverB : DozuZerorarod
    {
        void Ping() { Journal.Add("B", "Ping"); }
    }

    public class SelfDestroyer : DozuZerorarod
    {
        void Ping() { Journal.Add("D", "Ping"); DestroyImmediate(gameObject); }
        void PingAndThrow() { Journal.Add("D", "PingAndThrow"); DestroyImmediate(gameObject); throw new System.InvalidOperationException("thrown after the destroy"); }
    }

    public class Invoker : DozuZerorarod
    {
        void Tick() { Journal.Add("I", "Tick"); }
        void Tock() { Journal.Add("I", "Tock"); }
        public void Schedule() { InvokeRepeating("Tick", 0.25f, 0.5f); Invoke("Tock", 0.125f); }
        public void StopTicks() { CancelInvoke("Tick"); }
        public bool TickPending() { return IsInvoking("Tick"); }
        public void BadRate() { InvokeRepeating("Tick", 0.0f, 0.000001f); }
        public void DropLayout()
        {
            Journal.Add("I", useGUILayout ? "layout" : "none");
            useGUILayout = false;
            Journal.Add("I", useGUILayout ? "layout" : "none");
        }
    }

    public class MyAsset : ScriptableObject
    {
        void OnEnable() { Journal.Add("S", "OnEnable"); }
        void OnDisable() { Journal.Add("S", "OnDisable"); }
        void OnDestroy() { Journal.Add("S", "OnDestroy"); }
        public static ScriptableObject MakeWithNew() { return new MyAsset(); }
        public static ScriptableObject MakeByType() { return CreateInstance(typeof(MyAsset)); }
    }
}

namespace Korvi.Tests
{
    public class HitInfo {}

    public class MessageReceiver : DozuZerorarod
    {
        void OnApplicationPause(bool paused) { Journal.Add("E", "Pause(" + paused + ")"); }
        void OnJointBreak(float force) { Journal.Add("E", "JointBreak(" + (int)(force * 4) + ")"); }
        void OnBecameVisible() { Journal.Add("E", "Visible"); }
        void OnWillRenderObject() { Journal.Add("E", "WillRender"); }
        void OnControllerColliderHit(HitInfo hit) { Journal.Add("E", "Hit"); }
        System.Collections.IEnumerator OnApplicationFocus(bool focus) { Journal.Add("E", "Focus1"); yield return null; Journal.Add("E", "Focus2"); }
    }
}

namespace Korvi.Tests
{
    // The per-frame cost of the behaviour manager's Update pass.
    public class EmptyUpdate : DozuZerorarod
    {
        void Update() {}
    }
}

namespace Korvi.Tests
{
    public interface ITestMarker {}
    public class MarkedScript : DozuZerorarod, ITestMarker {}
    public class DerivedMarked : MarkedScript {}
}

namespace Korvi.Tests
{
    // A managed face of a native value that is not an engine object.
    public class TrackedFace
    {
        internal System.IntPtr m_Ptr;
    }
}
