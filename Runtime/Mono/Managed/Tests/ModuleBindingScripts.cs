// Calls of module and core rows for the frame's tests: each returns what it
// read (or the exception it met, as "Kind: message"). The thread forms run
// the call on a thread of the runtime's own, as a script's worker would.
using System.Collections.Generic;
using System.Globalization;
using System.Threading;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ModuleBindingScripts
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

        public static string ReadMass(Rigidbody body) { return Outcome.Of(() => F(body.mass)); }
        public static string SetMass(Rigidbody body, float mass) { return Outcome.OfAction(() => body.mass = mass); }
        public static string ReadTime() { return Outcome.Of(() => F(Time.time)); }
        // A core row that runs unchecked on any thread.
        public static string HalfOfOne() { return Outcome.Of(() => Mathf.FloatToHalf(1.0f).ToString(CultureInfo.InvariantCulture)); }
        public static string SelfCollision(Cloth cloth) { return Outcome.Of(() => cloth.selfCollision.ToString()); }

        // The call made on a new thread of the runtime, as a script's worker would (other test scripts use it too).
        internal static string OnWorker(System.Func<string> call)
        {
            string seen = null;
            var worker = new Thread(() => { seen = call(); });
            worker.Start();
            worker.Join();
            return seen;
        }

        public static string ReadMassOnWorker(Rigidbody body) { return OnWorker(() => ReadMass(body)); }
        public static string HalfOfOneOnWorker() { return OnWorker(HalfOfOne); }

        // Lists for the list fill: new ones, and what a script sees in one.
        public static List<int> NewIntList(int capacity) { return new List<int>(capacity); }
        public static List<Collider> NewColliderList() { return new List<Collider>(); }
        public static string ColliderListSummary(List<Collider> list)
        {
            var names = new System.Text.StringBuilder();
            names.Append(list.Count);
            foreach (Collider collider in list)
                names.Append(" ").Append(collider != null ? collider.gameObject.name : "null");
            return names.ToString();
        }

        // The same managed object back from two reads of one engine object.
        public static bool SameColliderTwice(Collider collider)
        {
            Rigidbody first = collider.attachedRigidbody;
            Rigidbody second = collider.attachedRigidbody;
            return object.ReferenceEquals(first, second) && first != null;
        }
    }
}
