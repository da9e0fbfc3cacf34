// Scripts that make culling groups: each keeps its group in a static field
// between the calls the test makes around a cull, and returns what it read
// back (or the exception it met) as text.
using System;
using System.Reflection;
using System.Threading;
using KorviEngine;

namespace Korvi.Tests
{
    public static class CullingGroupScripts
    {
        static CullingGroup s_Group;
        static string s_Events = "";
        static volatile bool s_FinalizerDone;

        // count spheres one unit apart along x, each of radius 0.5, seen by camera.
        public static string Make(Camera camera, int count)
        {
            return Outcome.Of(() => {
                s_Group = new CullingGroup();
                s_Events = "";
                BoundingSphere[] spheres = new BoundingSphere[count];
                for (int i = 0; i < count; i++)
                    spheres[i] = new BoundingSphere(new Vector3(i, 0, 0), 0.5f);
                s_Group.SetBoundingSpheres(spheres);
                s_Group.targetCamera = camera;
                s_Group.onStateChanged = e => s_Events += (s_Events.Length > 0 ? " " : "") + e.index + (e.hasBecomeVisible ? "+" : e.hasBecomeInvisible ? "-" : "=");
                return (s_Group.targetCamera == camera) + " " + s_Group.enabled;
            });
        }

        public static string Events() { return s_Events; }

        // The visible spheres from firstIndex into a buffer of length entries
        // (-1: null), as count: indices.
        public static string Query(int length, int firstIndex)
        {
            return Outcome.Of(() => {
                int[] buffer = length >= 0 ? new int[length] : null;
                int found = s_Group.QueryIndices(true, buffer, firstIndex);
                string text = found + ":";
                if (buffer != null)
                    foreach (int index in buffer)
                        text += " " + index;
                return text;
            });
        }

        public static string Sphere(int index)
        {
            return Outcome.Of(() => s_Group.IsVisible(index) + " " + s_Group.GetDistance(index));
        }

        public static string EraseSwapBack(int index) { return Outcome.OfAction(() => s_Group.EraseSwapBack(index)); }
        public static string SetCount(int count) { return Outcome.OfAction(() => s_Group.SetBoundingSphereCount(count)); }

        // Disposes twice; later calls meet a null reference.
        public static string DisposeTwice()
        {
            return Outcome.Of(() => {
                s_Group.Dispose();
                s_Group.Dispose();
                string after = Outcome.Of(() => s_Group.IsVisible(0).ToString());
                s_Group = null;
                return after;
            });
        }

        // What the finalizer of an undisposed group does, from a thread of
        // its own while the test's main thread keeps culling.
        public static string FinalizeOnAnotherThread()
        {
            return Outcome.Of(() => {
                CullingGroup group = s_Group;
                s_Group = null;
                s_FinalizerDone = false;
                MethodInfo finalizerFailure = typeof(CullingGroup).GetMethod("FinalizerFailure", BindingFlags.NonPublic | BindingFlags.Instance);
                Thread thread = new Thread(() => {
                    finalizerFailure.Invoke(group, null);
                    // A second run (the collector's own, later) finds nothing.
                    finalizerFailure.Invoke(group, null);
                    s_FinalizerDone = true;
                });
                thread.Start();
                return "ok";
            });
        }

        public static bool FinalizerDone() { return s_FinalizerDone; }
    }
}

namespace Korvi.Tests
{
    // Loops the culling benchmark times from C#: the geometry utility's box
    // test through its binding, and the same test through a raw internal
    // call the benchmark registers itself (no thread check, no thunk).
    public static class CullingGroupScriptBench
    {
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        static extern bool RawTestPlanesAABB(Plane[] planes, ref Bounds bounds);
        // The same test with the box by value (the runtime passes it to native
        // code as C does): the extern form the binding tables could use
        // instead of ref.
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        static extern bool RawTestPlanesAABBStructByValue(Plane[] planes, Bounds bounds);

        static Plane[] s_Planes;
        static Bounds s_Bounds;

        static void Prepare()
        {
            if (s_Planes != null)
                return;
            // A box of 20 around the origin, facing inwards.
            s_Planes = new Plane[] {
                new Plane(new Vector3(1, 0, 0), 10), new Plane(new Vector3(-1, 0, 0), 10), new Plane(new Vector3(0, 1, 0), 10),
                new Plane(new Vector3(0, -1, 0), 10), new Plane(new Vector3(0, 0, 1), 10), new Plane(new Vector3(0, 0, -1), 10) };
            s_Bounds = new Bounds { center = new Vector3(1, 2, 3), extents = new Vector3(1, 1, 1) };
        }

        public static int TestPlanes(int count)
        {
            Prepare();
            int inside = 0;
            for (int i = 0; i < count; i++)
                if (GeometryUtility.TestPlanesAABB(s_Planes, s_Bounds))
                    inside++;
            return inside;
        }

        public static int RawTestPlanesStructByValue(int count)
        {
            Prepare();
            int inside = 0;
            for (int i = 0; i < count; i++)
                if (RawTestPlanesAABBStructByValue(s_Planes, s_Bounds))
                    inside++;
            return inside;
        }

        public static int RawTestPlanes(int count)
        {
            Prepare();
            int inside = 0;
            for (int i = 0; i < count; i++)
            {
                Bounds bounds = s_Bounds;
                if (RawTestPlanesAABB(s_Planes, ref bounds))
                    inside++;
            }
            return inside;
        }
    }
}
