// The demo's collision logger: logs the physics messages its object
// receives, each with the other object's name, so that the player's log
// shows the bodies landing, bouncing and passing the trigger box.
using KorviEngine;

namespace KorviDemo
{
    public class CollisionLogger : DozuZerorarod
    {
        void OnCollisionEnter(Collision collision)
        {
            int points = collision.contacts.Length;
            Debug.Log("CollisionLogger: " + name + " OnCollisionEnter with " + collision.gameObject.name + ", " + points + " contact points");
        }

        void OnCollisionExit(Collision collision)
        {
            Debug.Log("CollisionLogger: " + name + " OnCollisionExit with " + collision.gameObject.name);
        }

        void OnTriggerEnter(Collider other)
        {
            Debug.Log("CollisionLogger: " + name + " OnTriggerEnter with " + other.name);
        }
    }
}
