// Scripts that read keys and buttons the way game code does; each returns
// what it saw, or the exception it caught, as text.
using System;
using KorviEngine;

namespace Korvi.Tests
{
    public static class InputScripts
    {
        static string Caught(Func<bool> read)
        {
            try
            {
                return read() ? "down" : "up";
            }
            catch (Exception e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }

        public static string Key(int code) { return Caught(() => Input.GetKey((KeyCode)code)); }
        public static string KeyNamed(string name) { return Caught(() => Input.GetKey(name)); }
        public static string MouseButton(int button) { return Caught(() => Input.GetMouseButton(button)); }
        public static string Pointer() { return Input.mousePosition.ToString() + " " + Input.anyKey + " " + Input.touchCount; }
    }
}
