// Scripts that switch the TV's input modes, set the language and read the
// host's device answers; each reports what it saw as text.
using System;
using System.Runtime.InteropServices;
using KorviEngine;

namespace Korvi.Tests
{
    public static class TelvoraTVScripts
    {
        public static string Modes()
        {
            return TelvoraTV.GetTouchPadMode() + " " + TelvoraTV.gestureMode + " " + TelvoraTV.gamePadMode;
        }
        public static string SetTouchPad(int mode)
        {
            return TelvoraTV.SetTouchPadMode(mode) + " " + TelvoraTV.GetTouchPadMode();
        }
        public static string SetGesture(int mode)
        {
            TelvoraTV.gestureMode = mode;
            return TelvoraTV.gestureMode.ToString();
        }
        public static string SetGamePad(int mode)
        {
            TelvoraTV.gamePadMode = mode;
            return TelvoraTV.gamePadMode.ToString();
        }
        public static string Remote()
        {
            return TelvoraTV.airMouseConnected + " " + TelvoraTV.gestureWorking;
        }
        public static void SetLanguage(int language)
        {
            TelvoraTV.SetSystemLanguage((SystemLanguage)language);
        }
        static string s_Broadcast = "<not called>";
        // A handle of a status callback, as a script hands it to the native
        // broadcast start.
        public static uint BroadcastCallback()
        {
            s_Broadcast = "<not called>";
            Action<bool, string> callback = (success, message) => { s_Broadcast = success + " " + message; };
            return (uint)(long)GCHandle.ToIntPtr(GCHandle.Alloc(callback));
        }
        public static string BroadcastSeen() { return s_Broadcast; }

        public static string Device()
        {
            return TelvoraTV.OpenAPI.serverType + "|" + TelvoraTV.OpenAPI.timeOnTV + "|" + TelvoraTV.OpenAPI.uid + "|" + TelvoraTV.OpenAPI.dUid;
        }
    }
}
