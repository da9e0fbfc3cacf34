// The 2D settings and collision filters as game scripts change them, each
// answer turned into one line of text the native tests compare
// (Physics2DScriptApiTests.cpp).
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class Settings2DText
    {
        static string F(float v) { return (v + 0f).ToString("0.####"); }

        // Values through the settings' clamps, and round trips.
        public static string Clamps()
        {
            StringBuilder s = new StringBuilder();
            Physics2D.velocityIterations = 0;
            Physics2D.positionIterations = -3;
            s.Append(Physics2D.velocityIterations).Append(",").Append(Physics2D.positionIterations);
            Physics2D.contactArrowScale = 5f;
            s.Append(" arrow=").Append(F(Physics2D.contactArrowScale));
            Physics2D.contactArrowScale = 0f;
            s.Append(",").Append(F(Physics2D.contactArrowScale));
            Physics2D.minPenetrationForPenalty = 2f;
            s.Append(" penalty=").Append(F(Physics2D.minPenetrationForPenalty));
            Physics2D.timeToSleep = 0f;
            s.Append(" sleep=").Append(F(Physics2D.timeToSleep));
            Physics2D.baumgarteScale = 2e7f;
            s.Append(" baumgarte=").Append(F(Physics2D.baumgarteScale));
            Physics2D.maxTranslationSpeed = 7f;
            Physics2D.maxRotationSpeed = 3f;
            s.Append(" speeds=").Append(F(Physics2D.maxTranslationSpeed)).Append(",").Append(F(Physics2D.maxRotationSpeed));
            Physics2D.gravity = new Vector2(1, -2);
            s.Append(" gravity=").Append(F(Physics2D.gravity.x)).Append(",").Append(F(Physics2D.gravity.y));
            Physics2D.colliderAwakeColor = new Color(0.25f, 0.5f, 0.75f, 1f);
            Color c = Physics2D.colliderAwakeColor;
            s.Append(" awake=").Append(F(c.r)).Append(",").Append(F(c.g)).Append(",").Append(F(c.b)).Append(",").Append(F(c.a));
            Physics2D.queriesHitTriggers = false;
            Physics2D.showColliderContacts = true;
            s.Append(" flags=").Append(Physics2D.queriesHitTriggers).Append(Physics2D.showColliderContacts);
            return s.ToString();
        }

        // The iteration count from a thread the runtime made: the setter is
        // refused under the engine's name for it, the getter answers.
        public static string FromWorkerThread()
        {
            string result = null;
            System.Threading.Thread thread = new System.Threading.Thread(() => {
                string set = Outcome.Of(() => { Physics2D.velocityIterations = 12; return "set"; });
                result = set + " | " + Outcome.Of(() => Physics2D.velocityIterations.ToString());
            });
            thread.Start();
            thread.Join();
            return result;
        }

        // The filters with null, the same collider twice and bad layers.
        public static string Filters(Collider2D a, Collider2D b)
        {
            StringBuilder s = new StringBuilder();
            s.Append(Outcome.Of(() => { Physics2D.IgnoreCollision(a, null, true); return "ok"; }));
            s.Append(" self=").Append(Physics2D.GetIgnoreCollision(a, a));
            Physics2D.IgnoreCollision(a, b);
            s.Append(" pair=").Append(Physics2D.GetIgnoreCollision(b, a));
            Physics2D.IgnoreCollision(a, b, false);
            s.Append(",").Append(Physics2D.GetIgnoreCollision(a, b));
            s.Append(" mask32=").Append(Physics2D.GetLayerCollisionMask(32));
            Physics2D.IgnoreLayerCollision(3, 5);
            s.Append(" layers=").Append(Physics2D.GetIgnoreLayerCollision(5, 3)).Append(",").Append((Physics2D.GetLayerCollisionMask(3) >> 5) & 1);
            Physics2D.IgnoreLayerCollision(3, 5, false);
            Physics2D.SetLayerCollisionMask(4, 0);
            s.Append(" mask4=").Append(Physics2D.GetLayerCollisionMask(4));
            Physics2D.SetLayerCollisionMask(4, -1);
            s.Append(" touching=").Append(Physics2D.IsTouching(a, null)).Append(Physics2D.IsTouching(null, null)).Append(Physics2D.IsTouchingLayers(null));
            s.Append(" bad=").Append(Physics2D.GetIgnoreLayerCollision(-1, 0));
            return s.ToString();
        }
    }
}
