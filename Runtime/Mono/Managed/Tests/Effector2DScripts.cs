// 2D effectors, materials and constant forces as game scripts configure
// them, each answer turned into one line of text the native tests compare
// (Physics2DScriptApiTests.cpp).
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class Effector2DText
    {
        static string F(float v) { return (v + 0f).ToString("0.####"); }

        // What each effector type is designed for, as R/T/N flags.
        public static string Capabilities(Effector2D effector)
        {
            return (effector.requiresCollider ? "R" : "-") + (effector.designedForTrigger ? "T" : "-") + (effector.designedForNonTrigger ? "N" : "-");
        }

        // Values through the engine's clamps.
        public static string Clamps(AreaEffector2D area, PlatformEffector2D platform, PointEffector2D point, SurfaceEffector2D surface,
                                    BuoyancyEffector2D buoyancy)
        {
            StringBuilder s = new StringBuilder();
            area.forceAngle = 400f;
            area.drag = -1f;
            area.forceTarget = EffectorSelection2D.Collider;
            s.Append("area=").Append(F(area.forceAngle)).Append(",").Append(F(area.drag)).Append(",").Append(area.forceTarget);
            platform.sideArc = 270f;
            platform.surfaceArc = -10f;
            s.Append(" platform=").Append(F(platform.sideArc)).Append(",").Append(F(platform.surfaceArc));
            point.distanceScale = 0f;
            point.forceMode = EffectorForceMode2D.InverseSquared;
            s.Append(" point=").Append(F(point.distanceScale)).Append(",").Append(point.forceMode);
            surface.forceScale = 3f;
            s.Append(" surface=").Append(F(surface.forceScale));
            buoyancy.density = -2f;
            buoyancy.flowAngle = -500f;
            s.Append(" buoyancy=").Append(F(buoyancy.density)).Append(",").Append(F(buoyancy.flowAngle));
            area.useColliderMask = true;
            area.colliderMask = 1 << 3;
            s.Append(" mask=").Append(area.useColliderMask).Append(",").Append(area.colliderMask);
            return s.ToString();
        }

        // A material made from script, and the material clamps.
        public static string Material()
        {
            PhysicsMaterial2D made = new PhysicsMaterial2D("Bouncy");
            StringBuilder s = new StringBuilder();
            s.Append(made.name).Append(" ").Append(F(made.friction)).Append(",").Append(F(made.bounciness)).Append(" id=").Append(made.GetInstanceID() != 0);
            made.friction = -1f;
            made.bounciness = 200000f;
            s.Append(" ").Append(F(made.friction)).Append(",").Append(F(made.bounciness));
            PhysicsMaterial2D other = new PhysicsMaterial2D();
            s.Append(" fresh=").Append(other.GetInstanceID() != made.GetInstanceID()).Append(",").Append(other.name == "");
            return s.ToString();
        }

        public static string Force(ConstantForce2D force)
        {
            force.force = new Vector2(1, 2);
            force.relativeForce = new Vector2(-3, 4);
            force.torque = 5f;
            return F(force.force.x) + "," + F(force.force.y) + " " + F(force.relativeForce.x) + "," + F(force.relativeForce.y) + " " + F(force.torque);
        }
    }
}
