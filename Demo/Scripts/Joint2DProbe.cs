// The demo's 2D joint probe, on the gate: once a second it logs the gate's
// turn (its hinge's motor against the ±45 degree limits), where the chain's
// lowest link hangs, how far the cart has rolled, how high the slider has
// lifted its body and where the target joint has pulled its box.
using KorviEngine;

namespace KorviDemo
{
    public class Joint2DProbe : SecondlyProbe
    {
        GameObject m_ChainEnd;
        GameObject m_Cart;
        GameObject m_Lift;
        GameObject m_Grab;
        float m_LiftStart;

        void Start()
        {
            m_ChainEnd = GameObject.Find("Chain2D5");
            m_Cart = GameObject.Find("Cart2D");
            m_Lift = GameObject.Find("SliderLift2D");
            m_Grab = GameObject.Find("Grab2D");
            m_LiftStart = m_Lift != null ? m_Lift.transform.position.y : 0.0f;
            StartReports();
        }

        // The turn about z in (-180, 180].
        float GateAngle()
        {
            float angle = transform.eulerAngles.z;
            return angle > 180.0f ? angle - 360.0f : angle;
        }

        protected override void Report()
        {
            Vector3 chain = m_ChainEnd != null ? m_ChainEnd.transform.position : Vector3.zero;
            float cart = m_Cart != null ? m_Cart.transform.position.x : 0.0f;
            float lift = m_Lift != null ? m_Lift.transform.position.y - m_LiftStart : 0.0f;
            Vector3 grab = m_Grab != null ? m_Grab.transform.position : Vector3.zero;
            Debug.Log("Joint2DProbe: time " + (Time.time - m_Start).ToString("F3") + ", gate angle " + GateAngle().ToString("F2") +
                      ", chain end (" + chain.x.ToString("F3") + ", " + chain.y.ToString("F3") + "), cart x " + cart.ToString("F3") +
                      ", lift " + lift.ToString("F3") + ", grab (" + grab.x.ToString("F3") + ", " + grab.y.ToString("F3") + ")");
        }
    }
}
