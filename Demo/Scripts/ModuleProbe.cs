// The demo's module binding probe, on the camera: it reads the ball's mass
// through the physics module's script API on the main thread, then asks
// again from a worker thread of its own, where every checked member of the
// engine refuses to run; it logs what each read gave.
using System;
using System.Threading;
using KorviEngine;

namespace KorviDemo
{
    public class ModuleProbe : DozuZerorarod
    {
        void Start()
        {
            GameObject ball = GameObject.Find("Ball");
            Rigidbody body = ball != null ? ball.GetComponent<Rigidbody>() : null;
            if (body == null)
            {
                Debug.Log("ModuleProbe: no ball with a rigid body");
                return;
            }
            Debug.Log("ModuleProbe: ball mass " + body.mass.ToString("F2") + " on the main thread");
            string outcome = "worker call returned";
            var worker = new Thread(() => {
                try
                {
                    float mass = body.mass;
                    outcome = "worker call returned " + mass;
                }
                catch (ArgumentException)
                {
                    outcome = "worker call refused with ArgumentException";
                }
                catch (Exception e)
                {
                    outcome = "worker call failed with " + e.GetType().Name;
                }
            });
            worker.Start();
            worker.Join();
            Debug.Log("ModuleProbe: " + outcome);
        }
    }
}
