// The demo car's driver: motor torque on all four wheels for two seconds,
// then the brakes; it logs where the car starts, twice a second the car's
// speed and the front left wheel's rotation speed, and once that the car
// has stopped.
using KorviEngine;

namespace KorviDemo
{
    public class CarDriver : DozuZerorarod
    {
        const float kMotorTorque = 60.0f;
        const float kBrakeTorque = 1500.0f;
        const float kDriveSeconds = 2.0f;
        static readonly string[] kWheelNames = { "WheelFrontLeft", "WheelFrontRight", "WheelRearLeft", "WheelRearRight" };

        WheelCollider[] m_Wheels = new WheelCollider[4];
        Rigidbody m_Body;
        float m_Start;
        float m_NextLog;
        bool m_Braking;
        bool m_Stopped;

        void Start()
        {
            m_Body = GetComponent<Rigidbody>();
            int found = 0;
            for (int i = 0; i < m_Wheels.Length; i++)
            {
                GameObject wheel = GameObject.Find(kWheelNames[i]);
                m_Wheels[i] = wheel != null ? wheel.GetComponent<WheelCollider>() : null;
                if (m_Wheels[i] != null)
                    found++;
            }
            Debug.Log("CarDriver: start at x " + transform.position.x.ToString("F2") + ", " + found + " wheels, driving with " +
                      kMotorTorque.ToString("F0") + " N m per wheel");
            foreach (WheelCollider wheel in m_Wheels)
                if (wheel != null)
                    wheel.motorTorque = kMotorTorque;
            m_Start = Time.time;
            m_NextLog = m_Start;
        }

        void Update()
        {
            if (!m_Braking && Time.time >= m_Start + kDriveSeconds)
            {
                m_Braking = true;
                foreach (WheelCollider wheel in m_Wheels)
                    if (wheel != null)
                    {
                        wheel.motorTorque = 0.0f;
                        wheel.brakeTorque = kBrakeTorque;
                    }
                Debug.Log("CarDriver: braking at " + Time.time.ToString("F2") + " s, speed " + Speed().ToString("F2") + " m/s");
            }
            if (m_Braking && !m_Stopped && Speed() < 0.05f)
            {
                m_Stopped = true;
                Debug.Log("CarDriver: stopped at x " + transform.position.x.ToString("F2") + " after " + Time.time.ToString("F2") + " s");
            }
            if (Time.time < m_NextLog)
                return;
            m_NextLog += 0.5f;
            WheelCollider front = m_Wheels[0];
            string rpm = front != null ? front.rpm.ToString("F0") : "-";
            string ground = "-";
            WheelHit hit;
            if (front != null && front.GetGroundHit(out hit))
                ground = hit.collider != null ? hit.collider.name : "?";
            Debug.Log("CarDriver: time " + Time.time.ToString("F2") + ", speed " + Speed().ToString("F2") + " m/s, wheel rpm " + rpm + ", on " + ground);
        }

        float Speed()
        {
            return m_Body != null ? m_Body.velocity.magnitude : 0.0f;
        }
    }
}
