// Scripts that read keys and buttons the way game code does; each returns
// what it saw, or the exception it caught, as text.
using System;
using KorviEngine;

namespace Korvi.Tests
{
    public static class InputScripts
    {
        static string Caught(Func<bool> read) { return Outcome.Of(() => read() ? "down" : "up"); }

        public static string Key(int code) { return Caught(() => Input.GetKey((KeyCode)code)); }
        public static string KeyNamed(string name) { return Caught(() => Input.GetKey(name)); }
        public static string MouseButton(int button) { return Caught(() => Input.GetMouseButton(button)); }
        public static string Pointer() { return Input.mousePosition.ToString() + " " + Input.anyKey + " " + Input.touchCount; }

        public static string Touch(int index) { return Outcome.Of(() => Input.GetTouch(index).fingerId.ToString()); }
        public static string AccelerationEvent(int index) { return Outcome.Of(() => Input.GetAccelerationEvent(index).deltaTime.ToString()); }
        public static string Touches() { return Input.touches.Length + " " + Input.accelerationEvents.Length; }

        public static string JoystickNames() { return string.Join(",", Input.GetJoystickNames()); }

        // Writes the text-input state, then reads it back through the properties.
        public static string TextInputRoundTrip()
        {
            Input.compositionCursorPos = new Vector2(3, 4);
            Input.imeCompositionMode = IMECompositionMode.Off;
            Input.eatKeyPressOnTextFieldFocus = false;
            Input.simulateMouseWithTouches = false;
            return Input.compositionCursorPos + " " + Input.imeCompositionMode + " " + Input.eatKeyPressOnTextFieldFocus + " "
                + Input.simulateMouseWithTouches + " " + Input.imeIsSelected + " [" + Input.compositionString + "]";
        }

        // What this TV answers for the sensors scripts may ask about.
        public static string Device()
        {
            Input.multiTouchEnabled = true;
            Input.backButtonLeavesApp = true;
            Input.compensateSensors = true;
            return Input.touchSupported + " " + Input.stylusTouchSupported + " " + Input.touchPressureSupported + " "
                + Input.multiTouchEnabled + " " + Input.backButtonLeavesApp + " " + Input.compensateSensors + " "
                + Input.deviceOrientation + " " + Input.acceleration + " " + Input.mousePresent;
        }

        public static string Gyro(bool enable, float interval)
        {
            Gyroscope gyro = Input.gyro;
            gyro.enabled = enable;
            gyro.updateInterval = interval;
            return Input.isGyroAvailable + " " + gyro.enabled + " " + gyro.updateInterval + " " + gyro.attitude + " "
                + gyro.rotationRate + " " + gyro.gravity;
        }

        public static string Location()
        {
            LocationService location = Input.location;
            location.Start(5f, 2f);
            LocationInfo last = location.lastData;
            location.Stop();
            Compass compass = Input.compass;
            compass.enabled = true;
            return location.status + " " + location.isEnabledByUser + " " + last.latitude + " " + last.timestamp + " "
                + compass.enabled + " " + compass.magneticHeading + " " + compass.rawVector + " " + compass.timestamp;
        }
    }
}
