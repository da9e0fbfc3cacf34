// 2D joints as game scripts configure them, each answer turned into one
// line of text the native tests compare (Physics2DScriptApiTests.cpp).
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class Joint2DText
    {
        static string F(float v) { return (v + 0f).ToString("0.####"); }

        // Motors and limits switch their use flags on; the hinge keeps its
        // limits as given, the slider raises its upper one to the lower.
        public static string Switches(HingeJoint2D hinge, SliderJoint2D slider, WheelJoint2D wheel)
        {
            StringBuilder s = new StringBuilder();
            hinge.useMotor = false;
            hinge.useLimits = false;
            JointMotor2D motor = new JointMotor2D();
            motor.motorSpeed = 90f;
            motor.maxMotorTorque = 50f;
            hinge.motor = motor;
            JointAngleLimits2D angles = new JointAngleLimits2D();
            angles.min = 30f;
            angles.max = -30f;
            hinge.limits = angles;
            s.Append("hinge=").Append(hinge.useMotor).Append(hinge.useLimits).Append(" ").Append(F(hinge.motor.motorSpeed)).Append(",")
                .Append(F(hinge.motor.maxMotorTorque)).Append(" ").Append(F(hinge.limits.min)).Append(",").Append(F(hinge.limits.max));
            slider.useMotor = false;
            slider.useLimits = false;
            slider.motor = motor;
            JointTranslationLimits2D moves = new JointTranslationLimits2D();
            moves.min = 5f;
            moves.max = 2f;
            slider.limits = moves;
            s.Append(" slider=").Append(slider.useMotor).Append(slider.useLimits).Append(" ").Append(F(slider.limits.min)).Append(",")
                .Append(F(slider.limits.max));
            wheel.useMotor = false;
            wheel.motor = motor;
            JointSuspension2D suspension = new JointSuspension2D();
            suspension.dampingRatio = 0.3f;
            suspension.frequency = 4.5f;
            suspension.angle = 45f;
            wheel.suspension = suspension;
            s.Append(" wheel=").Append(wheel.useMotor).Append(" ").Append(F(wheel.suspension.dampingRatio)).Append(",")
                .Append(F(wheel.suspension.frequency)).Append(",").Append(F(wheel.suspension.angle));
            return s.ToString();
        }

        // The base members: the body connection, breaking, and forces at a
        // time step of 0.
        public static string Base(HingeJoint2D hinge, Rigidbody2D other)
        {
            StringBuilder s = new StringBuilder();
            hinge.connectedBody = other;
            s.Append(hinge.connectedBody != null ? hinge.connectedBody.name : "null");
            hinge.connectedBody = null;
            s.Append(",").Append(hinge.connectedBody == null ? "null" : "kept");
            hinge.breakForce = -5f;
            hinge.breakTorque = 7f;
            s.Append(" break=").Append(F(hinge.breakForce)).Append(",").Append(F(hinge.breakTorque));
            Vector2 force = hinge.GetReactionForce(0f);
            s.Append(" zero=(").Append(F(force.x)).Append(",").Append(F(force.y)).Append("),").Append(F(hinge.GetReactionTorque(0f)))
                .Append(",").Append(F(hinge.GetMotorTorque(0f)));
            hinge.anchor = new Vector2(0.5f, 0.25f);
            hinge.autoConfigureConnectedAnchor = false;
            hinge.connectedAnchor = new Vector2(1, 2);
            s.Append(" anchors=").Append(F(hinge.anchor.x)).Append(",").Append(F(hinge.anchor.y)).Append(",").Append(F(hinge.connectedAnchor.y));
            return s.ToString();
        }

        // A target joint takes no connected body and keeps its collision flag.
        public static string Target(TargetJoint2D target, Rigidbody2D other)
        {
            bool before = target.enableCollision;
            target.connectedBody = other;
            target.enableCollision = !before;
            target.target = new Vector2(3, 4);
            target.maxForce = 20f;
            return (target.connectedBody == null ? "null" : "set") + "," + (target.enableCollision == before) + " " + F(target.target.x) + "," +
                   F(target.maxForce);
        }

        public static string Destroyed(Joint2D joint)
        {
            string a, b;
            try { joint.GetReactionForce(0.02f); a = "none"; } catch (System.Exception e) { a = e.GetType().Name; }
            try { joint.breakForce = 1; b = "none"; } catch (System.Exception e) { b = e.GetType().Name; }
            return a + "," + b;
        }
    }
}
