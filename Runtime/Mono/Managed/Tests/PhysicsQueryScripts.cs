// Scene queries and physics settings as game scripts make and change them, each answer turned into one line
// of text the native tests compare (PhysicsScriptApiTests.cpp).
using System.Runtime.CompilerServices;
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class QueryText
    {
        static string F(float v) { return (v + 0f).ToString("0.###"); }
        static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }
        static string Name(Object o) { return o != null ? o.name : "null"; }

        static string Hit(RaycastHit h) { return Name(h.collider) + "@" + F(h.distance) + V(h.point) + V(h.normal); }

        static string Hits(RaycastHit[] hits, int count)
        {
            if (hits == null)
                return "null";
            StringBuilder s = new StringBuilder();
            s.Append(count).Append(":");
            for (int i = 0; i < hits.Length; i++)
                s.Append(i == 0 ? "" : ",").Append(Name(hits[i].collider));
            return s.ToString();
        }

        static string Colliders(Collider[] colliders, int count)
        {
            if (colliders == null)
                return "null";
            StringBuilder s = new StringBuilder();
            s.Append(count).Append(":");
            for (int i = 0; i < colliders.Length; i++)
                s.Append(i == 0 ? "" : ",").Append(Name(colliders[i]));
            return s.ToString();
        }

        // One ray's hit: collider, distance, point and normal.
        public static string RayHit(Vector3 origin, Vector3 direction)
        {
            RaycastHit hit;
            return Physics.Raycast(origin, direction, out hit, 100f) ? Hit(hit) : "miss";
        }

        // Every ray and cast form from the origin along the direction (down
        // the x axis through the test's boxes): the single hit, the All
        // hits and a NonAlloc into three.
        public static string Every(Vector3 origin, Vector3 direction)
        {
            StringBuilder s = new StringBuilder();
            RaycastHit hit;
            Quaternion q = Quaternion.identity;
            Vector3 half = new Vector3(0.1f, 0.1f, 0.1f);
            Vector3 top = origin + new Vector3(0, 0.1f, 0);
            s.Append("ray=").Append(Physics.Raycast(origin, direction, out hit, 100f) ? Hit(hit) : "miss");
            s.Append(" test=").Append(Physics.Raycast(origin, direction, 100f));
            s.Append(" rayAll=").Append(Physics.RaycastAll(origin, direction, 100f).Length);
            s.Append(" rayNon=").Append(Physics.RaycastNonAlloc(origin, direction, new RaycastHit[3], 100f));
            s.Append(" capsule=").Append(Physics.CapsuleCast(origin, top, 0.1f, direction, out hit, 100f) ? Hit(hit) : "miss");
            s.Append(" capsuleAll=").Append(Physics.CapsuleCastAll(origin, top, 0.1f, direction, 100f).Length);
            s.Append(" capsuleNon=").Append(Physics.CapsuleCastNonAlloc(origin, top, 0.1f, direction, new RaycastHit[3], 100f));
            s.Append(" box=").Append(Physics.BoxCast(origin, half, direction, out hit, q, 100f) ? Hit(hit) : "miss");
            s.Append(" boxAll=").Append(Physics.BoxCastAll(origin, half, direction, q, 100f).Length);
            s.Append(" boxNon=").Append(Physics.BoxCastNonAlloc(origin, half, direction, new RaycastHit[3], q, 100f));
            return s.ToString();
        }

        // A degenerate direction after a hit into the same record: the
        // record's collider must be gone, the arrays empty, not null.
        public static string Degenerate(Vector3 origin, Vector3 direction)
        {
            RaycastHit hit;
            Physics.Raycast(origin, new Vector3(1, 0, 0), out hit, 100f);
            string before = Name(hit.collider);
            bool ray = Physics.Raycast(origin, direction, out hit, 100f);
            string after = Name(hit.collider);
            Physics.Raycast(origin, new Vector3(1, 0, 0), out hit, 100f);
            bool capsule = Physics.CapsuleCast(origin, origin, 0.1f, direction, out hit, 100f);
            string afterCapsule = Name(hit.collider);
            Physics.Raycast(origin, new Vector3(1, 0, 0), out hit, 100f);
            bool box = Physics.BoxCast(origin, new Vector3(0.1f, 0.1f, 0.1f), direction, out hit, Quaternion.identity, 100f);
            string afterBox = Name(hit.collider);
            RaycastHit[] all = Physics.RaycastAll(origin, direction, 100f);
            RaycastHit[] capsuleAll = Physics.CapsuleCastAll(origin, origin, 0.1f, direction, 100f);
            RaycastHit[] boxAll = Physics.BoxCastAll(origin, new Vector3(0.1f, 0.1f, 0.1f), direction, Quaternion.identity, 100f);
            return before + " ray=" + ray + "," + after + " capsule=" + capsule + "," + afterCapsule + " box=" + box + "," + afterBox +
                   " test=" + Physics.Raycast(origin, direction, 100f) +
                   " all=" + (all == null ? "null" : all.Length.ToString()) +
                   " capsuleAll=" + (capsuleAll == null ? "null" : capsuleAll.Length.ToString()) +
                   " boxAll=" + (boxAll == null ? "null" : boxAll.Length.ToString()) +
                   " non=" + Physics.RaycastNonAlloc(origin, direction, new RaycastHit[4], 100f) +
                   " capsuleNon=" + Physics.CapsuleCastNonAlloc(origin, origin, 0.1f, direction, new RaycastHit[4], 100f) +
                   " boxNon=" + Physics.BoxCastNonAlloc(origin, Vector3.one, direction, new RaycastHit[4], Quaternion.identity, 100f);
        }

        // RaycastNonAlloc into an array of the length (-1: null), whose
        // elements first hold what an earlier query put there.
        public static string RayNonAlloc(Vector3 origin, int length)
        {
            RaycastHit[] results = length < 0 ? null : new RaycastHit[length];
            if (results != null && length > 0)
            {
                RaycastHit[] earlier = Physics.RaycastAll(origin, new Vector3(-1, 0, 0), 100f);
                for (int i = 0; i < length && earlier.Length > 0; i++)
                    results[i] = earlier[0];
            }
            int count = Physics.RaycastNonAlloc(origin, new Vector3(1, 0, 0), results, 100f);
            return Hits(results, count);
        }

        // OverlapSphereNonAlloc into ten elements that first hold the
        // collider found at `old`.
        public static string OverlapKeepsTail(Vector3 old, Vector3 center, float radius)
        {
            Collider[] results = new Collider[10];
            Collider[] earlier = Physics.OverlapSphere(old, 0.1f);
            for (int i = 0; i < results.Length && earlier.Length > 0; i++)
                results[i] = earlier[0];
            int count = Physics.OverlapSphereNonAlloc(center, radius, results);
            return Colliders(results, count);
        }

        // Every overlap and check form at the centre.
        public static string Overlaps(Vector3 center, float radius)
        {
            Vector3 half = new Vector3(radius, radius, radius);
            Quaternion q = Quaternion.identity;
            Collider[] into = new Collider[8];
            return "sphere=" + Colliders(Physics.OverlapSphere(center, radius), -1) +
                   " sphereNon=" + Physics.OverlapSphereNonAlloc(center, radius, into) +
                   " capsule=" + Colliders(Physics.OverlapCapsule(center, center, radius), -1) +
                   " capsuleNon=" + Physics.OverlapCapsuleNonAlloc(center, center, radius, into) +
                   " box=" + Colliders(Physics.OverlapBox(center, half, q), -1) +
                   " boxNon=" + Physics.OverlapBoxNonAlloc(center, half, into, q) +
                   " nullNon=" + Physics.OverlapSphereNonAlloc(center, radius, null) +
                   " check=" + Physics.CheckSphere(center, radius) + "," + Physics.CheckCapsule(center, center, radius) + "," +
                   Physics.CheckBox(center, half, q);
        }

        // Two queries that meet the same collider hand back one object,
        // also after a collection between them.
        public static string SameObject(Vector3 origin)
        {
            RaycastHit[] first = Physics.RaycastAll(origin, new Vector3(1, 0, 0), 100f);
            System.GC.Collect();
            RaycastHit[] second = Physics.RaycastAll(origin, new Vector3(1, 0, 0), 100f);
            Collider[] overlap = Physics.OverlapSphere(first[0].point, 0.01f);
            System.GC.Collect();
            StringBuilder s = new StringBuilder();
            for (int i = 0; i < first.Length; i++)
                s.Append(first[i].collider.name).Append(object.ReferenceEquals(first[i].collider, second[i].collider) ? "=" : "!");
            s.Append(" overlap=").Append(overlap.Length > 0 && object.ReferenceEquals(overlap[0], first[0].collider));
            return s.ToString();
        }

        // Collider.Raycast on the collider hit and on one beside it.
        public static string OwnRay(Collider collider, Vector3 origin, Vector3 direction)
        {
            RaycastHit hit;
            bool on = collider.Raycast(new Ray(origin, direction), out hit, 100f);
            return on + "," + object.ReferenceEquals(hit.collider, collider) + "," + F(hit.distance);
        }

        // The contact point's collider lookup with no collider behind it.
        public static string NoContactCollider()
        {
            ContactPoint point = new ContactPoint();
            return Name(point.thisCollider) + "," + Name(point.otherCollider);
        }
    }

    public static class SettingsText
    {
        static string F(float v) { return (v + 0f).ToString("0.###"); }

        // Both solver counts set to n, read back.
        public static string Iterations(int n)
        {
            Physics.defaultSolverIterations = n;
            Physics.defaultSolverVelocityIterations = n;
            return Physics.defaultSolverIterations + "," + Physics.defaultSolverVelocityIterations;
        }

        // The members that keep nothing, written and read back.
        public static string Dead()
        {
            Physics.maxAngularVelocity = 50;
            Physics.sleepVelocity = 3;
            Physics.sleepAngularVelocity = 3;
            Physics.penetrationPenaltyForce = 4;
            Physics.minPenetrationForPenalty = 5;
            return F(Physics.maxAngularVelocity) + "," + F(Physics.sleepVelocity) + "," + F(Physics.sleepAngularVelocity) + "," +
                   F(Physics.penetrationPenaltyForce) + "," + F(Physics.minPenetrationForPenalty);
        }

        // The settings that keep what they are given.
        public static string Kept()
        {
            Physics.gravity = new Vector3(0, -3, 1);
            Physics.bounceThreshold = 1.5f;
            Physics.sleepThreshold = 0.25f;
            Physics.defaultContactOffset = 0.02f;
            Physics.defaultContactOffset = 0;
            Physics.queriesHitTriggers = false;
            string text = F(Physics.gravity.y) + "," + F(Physics.gravity.z) + "," + F(Physics.bounceThreshold) + "," + F(Physics.sleepThreshold) +
                          "," + F(Physics.defaultContactOffset) + "," + Physics.queriesHitTriggers;
            Physics.queriesHitTriggers = true;
            return text + "," + Physics.queriesHitTriggers;
        }

        // One layer pair ignored and given back, then a layer out of range.
        public static string Layers()
        {
            Physics.IgnoreLayerCollision(3, 4);
            string text = Physics.GetIgnoreLayerCollision(3, 4) + "," + Physics.GetIgnoreLayerCollision(4, 3);
            Physics.IgnoreLayerCollision(4, 3, false);
            text += "," + Physics.GetIgnoreLayerCollision(3, 4);
            Physics.IgnoreLayerCollision(3, 40, true);
            return text + "," + Physics.GetIgnoreLayerCollision(3, 40);
        }

        public static string IgnorePair(Collider a, Collider b)
        {
            try
            {
                Physics.IgnoreCollision(a, b, true);
            }
            catch (System.NullReferenceException)
            {
                return "raised";
            }
            return "ignored";
        }
    }

    public static class BodyText
    {
        static string F(float v) { return (v + 0f).ToString("0.###"); }
        static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }

        // SweepTest and SweepTestAll along the direction; "raised" for the
        // null-object exception.
        public static string Sweep(Rigidbody body, Vector3 direction)
        {
            try
            {
                RaycastHit hit;
                bool met = body.SweepTest(direction, out hit, 20f);
                string text = met + "," + (hit.collider != null ? hit.collider.name + "@" + F(hit.distance) + " y" + F(hit.point.y) : "null");
                RaycastHit[] all = body.SweepTestAll(direction, 20f);
                return text + "," + (all == null ? "null" : all.Length.ToString());
            }
            catch (System.NullReferenceException)
            {
                return "raised";
            }
        }

        public static string Bounds(Rigidbody body, Vector3 position)
        {
            return V(body.ClosestPointOnBounds(position));
        }

        // Values the engine refuses, then ones it keeps.
        public static string Refused(Rigidbody body)
        {
            body.inertiaTensor = new Vector3(0, 1, 1);
            body.rotation = new Quaternion(0, 0, 0, 2);
            body.MoveRotation(new Quaternion(0, 0, 0, 2));
            body.drag = 0.5f;
            body.constraints = RigidbodyConstraints.FreezeRotation;
            body.interpolation = RigidbodyInterpolation.Interpolate;
            body.collisionDetectionMode = CollisionDetectionMode.Continuous;
            return F(body.drag) + "," + body.constraints + "," + body.freezeRotation + "," + body.interpolation + "," + body.collisionDetectionMode;
        }
    }

    public static class ColliderText
    {
        static string F(float v) { return (v + 0f).ToString("0.###"); }
        static string Name(Object o) { return o != null ? o.name : "null"; }

        // The collider's own material twice, and what the shared one and the
        // other collider keep.
        public static string OwnMaterial(Collider collider, Collider other)
        {
            PhysicMaterial shared = collider.sharedMaterial;
            PhysicMaterial first = collider.material;
            PhysicMaterial second = collider.material;
            return Name(first) + "," + object.ReferenceEquals(first, second) + "," + object.ReferenceEquals(collider.sharedMaterial, first) + "," +
                   Name(shared) + "," + (other != null ? Name(other.sharedMaterial) : "-") + "," + F(first.bounciness);
        }

        public static string ClearShared(Collider collider)
        {
            collider.sharedMaterial = null;
            return Name(collider.sharedMaterial);
        }

        public static string Created(string name)
        {
            PhysicMaterial a = new PhysicMaterial(name);
            PhysicMaterial b = new PhysicMaterial();
            return Name(a) + "," + (a.GetInstanceID() != 0) + "," + (a.GetInstanceID() != b.GetInstanceID()) + "," + F(a.dynamicFriction) + "," +
                   a.frictionCombine;
        }

        // The obsolete members on a material that may be gone, then a live member.
        public static string Obsolete(PhysicMaterial material)
        {
            material.dynamicFriction2 = 3;
            material.staticFriction2 = 3;
            string text = F(material.dynamicFriction2) + "," + F(material.staticFriction2);
            try
            {
                return text + "," + F(material.dynamicFriction);
            }
            catch (System.NullReferenceException)
            {
                return text + ",raised";
            }
        }

        public static string Refused(PhysicMaterial material)
        {
            material.dynamicFriction = -1;
            material.staticFriction = -2;
            material.bounciness = 3;
            return F(material.dynamicFriction) + "," + F(material.staticFriction) + "," + F(material.bounciness);
        }

        public static string Shapes(BoxCollider box, SphereCollider sphere, CapsuleCollider capsule, ConstantForce force)
        {
            box.size = new Vector3(2, 3, 4);
            box.center = new Vector3(0, 1, 0);
            sphere.radius = 0.75f;
            capsule.height = 3;
            capsule.direction = 2;
            force.torque = new Vector3(1, 2, 3);
            force.relativeForce = new Vector3(0, 0, 9);
            Bounds bounds = box.bounds;
            return F(box.size.z) + "," + F(box.center.y) + "," + F(sphere.radius) + "," + F(capsule.height) + "," + capsule.direction + "," +
                   F(force.torque.y) + "," + F(force.relativeForce.z) + "," + F(force.force.x) + "," + F(bounds.extents.y) + "," +
                   (box.attachedRigidbody == null) + "," + F(box.ClosestPointOnBounds(new Vector3(0, 10, 0)).y);
        }

        public static string SetMesh(MeshCollider collider, Mesh mesh)
        {
            collider.sharedMesh = mesh;
            return Name(collider.sharedMesh);
        }
    }

    public static class JointText
    {
        static string F(float v) { return (v + 0f).ToString("0.###"); }
        static string Name(Object o) { return o != null ? o.name : "null"; }

        public static string Limits(HingeJoint hinge)
        {
            JointLimits limits = new JointLimits();
            limits.min = 10;
            limits.max = 20;
            limits.bounciness = 0.5f;
            limits.bounceMinVelocity = 0.2f;
            limits.contactDistance = 1;
            hinge.limits = limits;
            JointLimits back = hinge.limits;
            return F(back.min) + "," + F(back.max) + "," + F(back.bounciness) + "," + F(back.bounceMinVelocity) + "," + F(back.contactDistance);
        }

        public static string FreeSpin(HingeJoint hinge) { return hinge.motor.freeSpin.ToString(); }

        // Connect the body, read it back, then connect null.
        public static string Connect(Joint joint, Rigidbody body)
        {
            joint.connectedBody = body;
            string text = Name(joint.connectedBody);
            return text;
        }

        public static string Connected(Joint joint) { return Name(joint.connectedBody); }

        public static string Configurable(ConfigurableJoint joint)
        {
            JointDrive drive = new JointDrive();
            drive.positionSpring = 5;
            drive.positionDamper = 2;
            drive.maximumForce = 100;
            joint.xDrive = drive;
            joint.xMotion = ConfigurableJointMotion.Limited;
            joint.angularZMotion = ConfigurableJointMotion.Free;
            SoftJointLimitSpring spring = new SoftJointLimitSpring();
            spring.spring = 3;
            spring.damper = 4;
            joint.linearLimitSpring = spring;
            joint.targetRotation = new Quaternion(0, 0, 0, 1);
            return F(joint.xDrive.positionSpring) + "," + F(joint.xDrive.maximumForce) + "," + joint.xMotion + "," + joint.angularZMotion + "," +
                   F(joint.linearLimitSpring.spring) + "," + F(joint.linearLimitSpring.damper);
        }

        public static string Spring(SpringJoint joint, CharacterJoint character)
        {
            joint.minDistance = -3;
            joint.maxDistance = 2;
            joint.spring = 7;
            SoftJointLimit limit = new SoftJointLimit();
            limit.limit = 40;
            character.swing1Limit = limit;
            return F(joint.minDistance) + "," + F(joint.maxDistance) + "," + F(joint.spring) + "," + F(character.swing1Limit.limit);
        }
    }

    public static class ControllerText
    {
        static string F(float v) { return (v + 0f).ToString("0.###"); }

        public static string Settings(CharacterController controller)
        {
            controller.stepOffset = -1;
            string low = F(controller.stepOffset);
            controller.height = 2;
            controller.stepOffset = 5;
            string high = F(controller.stepOffset);
            controller.radius = 0.4f;
            controller.slopeLimit = 30;
            controller.center = new Vector3(0, 1, 0);
            return low + "," + high + "," + F(controller.radius) + "," + F(controller.slopeLimit) + "," + F(controller.center.y);
        }

        // A move down onto the ground: its flags and whether the controller stands.
        public static string Land(CharacterController controller)
        {
            CollisionFlags flags = controller.Move(new Vector3(0, -3, 0));
            return flags + "," + ((flags & CollisionFlags.Below) != 0) + "," + controller.isGrounded + "," + controller.collisionFlags;
        }

        public static string Wheel(WheelCollider wheel)
        {
            WheelFrictionCurve curve = new WheelFrictionCurve();
            curve.extremumSlip = 0.2f;
            curve.extremumValue = 1;
            curve.asymptoteSlip = 0.5f;
            curve.asymptoteValue = 0.75f;
            curve.stiffness = 2;
            wheel.sidewaysFriction = curve;
            WheelFrictionCurve back = wheel.sidewaysFriction;
            JointSpring spring = new JointSpring();
            spring.spring = 35000;
            spring.damper = 4500;
            spring.targetPosition = 0.5f;
            wheel.suspensionSpring = spring;
            wheel.ConfigureVehicleSubsteps(5, 0, 3);
            WheelHit hit;
            bool touching = wheel.GetGroundHit(out hit);
            return F(back.extremumSlip) + "," + F(back.extremumValue) + "," + F(back.asymptoteSlip) + "," + F(back.asymptoteValue) + "," +
                   F(back.stiffness) + "," + F(wheel.suspensionSpring.damper) + "," + touching + "," + (hit.collider == null);
        }
    }
    // The query benchmark's loops (bench/PhysicsScriptBench.cpp): the script
    // API against an extern the benchmark registers by hand, which runs the
    // native query into a list it reuses.
    public static class PhysicsQueryBench
    {
        static readonly RaycastHit[] s_Hits = new RaycastHit[8];

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int RawRaycastNonAlloc(ref Vector3 origin, ref Vector3 direction, float maxDistance);

        public static int NonAlloc(Vector3 origin, int count)
        {
            int sum = 0;
            for (int i = 0; i < count; i++)
                sum += Physics.RaycastNonAlloc(origin, Vector3.down, s_Hits, 30f);
            return sum;
        }

        public static int Raw(Vector3 origin, int count)
        {
            Vector3 down = Vector3.down;
            int sum = 0;
            for (int i = 0; i < count; i++)
                sum += RawRaycastNonAlloc(ref origin, ref down, 30f);
            return sum;
        }

        // The bytes this thread has allocated so far (the collector's used
        // size misses what is still in the thread's allocation buffer).
        public static long AllocatedBytes()
        {
            return System.GC.GetAllocatedBytesForCurrentThread();
        }

        public static int All(Vector3 origin, int count)
        {
            int sum = 0;
            for (int i = 0; i < count; i++)
                sum += Physics.RaycastAll(origin, Vector3.down, 30f).Length;
            return sum;
        }
    }
}
