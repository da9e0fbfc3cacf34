// Scripts that drive a cloth through its script properties; each returns
// what it read back (or the exception it met) as text.
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class ClothScripts
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        static string V(Vector3 v) { return F(v.x) + "," + F(v.y) + "," + F(v.z); }
        static string Name(Object o) { return o != null ? o.name : "null"; }

        // Sets one property by name (vectors get (value, -value, 2 value))
        // and reads it back.
        public static string SetAndRead(Cloth cloth, string property, float value)
        {
            return Outcome.Of(() => {
                Vector3 vector = new Vector3(value, -value, 2 * value);
                switch (property)
                {
                    case "sleepThreshold": cloth.sleepThreshold = value; return F(cloth.sleepThreshold);
                    case "bendingStiffness": cloth.bendingStiffness = value; return F(cloth.bendingStiffness);
                    case "stretchingStiffness": cloth.stretchingStiffness = value; return F(cloth.stretchingStiffness);
                    case "damping": cloth.damping = value; return F(cloth.damping);
                    case "friction": cloth.friction = value; return F(cloth.friction);
                    case "collisionMassScale": cloth.collisionMassScale = value; return F(cloth.collisionMassScale);
                    case "worldVelocityScale": cloth.worldVelocityScale = value; return F(cloth.worldVelocityScale);
                    case "worldAccelerationScale": cloth.worldAccelerationScale = value; return F(cloth.worldAccelerationScale);
                    case "clothSolverFrequency": cloth.clothSolverFrequency = value; return F(cloth.clothSolverFrequency);
                    case "externalAcceleration": cloth.externalAcceleration = vector; return V(cloth.externalAcceleration);
                    case "randomAcceleration": cloth.randomAcceleration = vector; return V(cloth.randomAcceleration);
                    case "useGravity": cloth.useGravity = value != 0; return cloth.useGravity.ToString();
                    case "enableTethers": cloth.enableTethers = value != 0; return cloth.enableTethers.ToString();
                    case "enabled": cloth.enabled = value != 0; return cloth.enabled.ToString();
                    case "enableContinuousCollision":
                        cloth.enableContinuousCollision = value != 0;
                        return cloth.enableContinuousCollision + " " + F(cloth.useContinuousCollision);
                    case "useContinuousCollision":
                        cloth.useContinuousCollision = value;
                        return F(cloth.useContinuousCollision) + " " + cloth.enableContinuousCollision;
                    case "useVirtualParticles": cloth.useVirtualParticles = value; return F(cloth.useVirtualParticles);
                }
                return "no property " + property;
            });
        }

        // The obsolete self-collision flag: set, then read.
        public static string SelfCollision(Cloth cloth)
        {
            return Outcome.Of(() => {
                cloth.selfCollision = true;
                return cloth.selfCollision.ToString();
            });
        }

        public static Vector3[] Particles(Cloth cloth, bool normals) { return normals ? cloth.normals : cloth.vertices; }

        // How many particles a script reads (or the exception it meets).
        public static string Vertices(Cloth cloth, bool normals)
        {
            return Outcome.Of(() => Particles(cloth, normals).Length.ToString());
        }

        // The coefficients as "count: max,sphere ..." (the maximum distances
        // of the float's largest value as "max").
        public static string Coefficients(Cloth cloth)
        {
            return Outcome.Of(() => {
                ClothSkinningCoefficient[] all = cloth.coefficients;
                string text = all.Length + ":";
                foreach (ClothSkinningCoefficient c in all)
                    text += " " + (c.maxDistance == float.MaxValue ? "max" : F(c.maxDistance)) + "," +
                            (c.collisionSphereDistance == float.MaxValue ? "max" : F(c.collisionSphereDistance));
                return text;
            });
        }

        // count records of (i / 10, i); -1: a null array.
        public static string SetCoefficients(Cloth cloth, int count)
        {
            return Outcome.OfAction(() => {
                ClothSkinningCoefficient[] values = null;
                if (count >= 0)
                {
                    values = new ClothSkinningCoefficient[count];
                    for (int i = 0; i < count; i++)
                    {
                        values[i].maxDistance = i / 10.0f;
                        values[i].collisionSphereDistance = i;
                    }
                }
                cloth.coefficients = values;
            });
        }

        // Sets the capsules (null: a null array) and reads them back by name.
        public static string Capsules(Cloth cloth, CapsuleCollider[] capsules)
        {
            return Outcome.Of(() => {
                cloth.capsuleColliders = capsules;
                string text = "";
                foreach (CapsuleCollider c in cloth.capsuleColliders)
                    text += (text.Length > 0 ? " " : "") + Name(c);
                return text;
            });
        }

        // Sets pairs of the spheres, two by two (null: a null array), and
        // reads them back by name as "first+second ...".
        public static string SpherePairs(Cloth cloth, SphereCollider[] spheres)
        {
            return Outcome.Of(() => {
                ClothSphereColliderPair[] pairs = null;
                if (spheres != null)
                {
                    pairs = new ClothSphereColliderPair[spheres.Length / 2];
                    for (int i = 0; i < pairs.Length; i++)
                        pairs[i] = new ClothSphereColliderPair(spheres[2 * i], spheres[2 * i + 1]);
                }
                cloth.sphereColliders = pairs;
                System.GC.Collect();
                string text = "";
                foreach (ClothSphereColliderPair p in cloth.sphereColliders)
                    text += (text.Length > 0 ? " " : "") + Name(p.first) + "+" + Name(p.second);
                return text;
            });
        }

        public static string FadeOut(Cloth cloth, float time)
        {
            return Outcome.OfAction(() => {
                cloth.SetEnabledFading(false, time);
                cloth.ClearTransformMotion();
            });
        }
    }
}
