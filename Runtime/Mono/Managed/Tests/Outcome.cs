// What a test script reports of a call it makes: the call's own text, "ok"
// for an action that returned, or the exception it raised as "Kind: message".
using System;

namespace Korvi.Tests
{
    static class Outcome
    {
        public static string Describe(Exception e) { return e.GetType().Name + ": " + e.Message; }

        public static string Of(Func<string> call)
        {
            try
            {
                return call();
            }
            catch (Exception e)
            {
                return Describe(e);
            }
        }

        public static string OfAction(Action action)
        {
            return Of(() => {
                action();
                return "ok";
            });
        }
    }
}
