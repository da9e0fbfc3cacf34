// The behaviour on the dancer controller's "Idle" and "Bob" states. It holds
// no state of its own; it names the state entered from the state's short
// name hash (the CRC-32 of the name) and logs it with the time
// ("StateLogger: enter Bob at <t>").
using KorviEngine;

namespace KorviDemo
{
    public class StateLogger : StateMachineBehaviour
    {
        static readonly string[] s_Names = {"Idle", "Bob", "Sway"};

        public void OnStateEnter(Object animator, AnimatorStateInfo info, int layer)
        {
            string name = "state " + info.shortNameHash;
            foreach (string candidate in s_Names)
                if (Crc32(candidate) == info.shortNameHash)
                    name = candidate;
            Debug.Log("StateLogger: enter " + name + " at " + Time.time.ToString("F4"));
        }

        // The ordinary CRC-32 of the name's bytes (the names are ASCII).
        static int Crc32(string text)
        {
            uint crc = 0xFFFFFFFFu;
            foreach (char c in text)
            {
                crc ^= (byte)c;
                for (int k = 0; k < 8; k++)
                    crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
            }
            return (int)~crc;
        }
    }
}
