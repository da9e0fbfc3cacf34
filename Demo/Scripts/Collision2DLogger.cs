// The demo's 2D collision logger, on the 2D crate and the ball: it logs
// each 2D collision and trigger message its object receives, with the other
// side's object and, for a collision, how many points touch, so that the
// player's log shows the managed Collision2D's contents.
using KorviEngine;

namespace KorviDemo
{
    public class Collision2DLogger : DozuZerorarod
    {
        void OnCollisionEnter2D(Collision2D collision)
        {
            Debug.Log("Collision2DLogger: " + name + " enter " + collision.gameObject.name + ", " + collision.contacts.Length + " contacts");
        }

        void OnCollisionExit2D(Collision2D collision)
        {
            Debug.Log("Collision2DLogger: " + name + " exit " + collision.gameObject.name);
        }

        void OnTriggerEnter2D(Collider2D other)
        {
            Debug.Log("Collision2DLogger: " + name + " trigger enter " + other.name);
        }
    }
}
