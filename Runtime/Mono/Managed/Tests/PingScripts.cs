// Scripts that ping and ask the player connection; each reports as text.
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class PingScripts
    {
        public static Ping Start(string address) { return new Ping(address); }
        public static bool IsDone(Ping ping) { return ping.isDone; }
        public static string State(Ping ping)
        {
            return ping.isDone + " " + Outcome.Of(() => ping.time.ToString()) + " " + Outcome.Of(() => ping.ip);
        }
        public static string Destroy(Ping ping)
        {
            MethodInfo destroy = typeof(Ping).GetMethod("DestroyPing", BindingFlags.NonPublic | BindingFlags.Instance);
            return Outcome.OfAction(() => destroy.Invoke(ping, null));
        }
        public static string Connection()
        {
            return Outcome.Of(() => {
                bool connected = KorviEngine.Diagnostics.PlayerConnection.connected;
                KorviEngine.Diagnostics.PlayerConnection.SendFile("log.txt", new byte[] {1, 2, 3});
                return connected.ToString();
            });
        }
    }
}
