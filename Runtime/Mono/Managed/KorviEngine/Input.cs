// Keys, buttons, axes, the pointer, touches and the device sensors. Key codes are the engine's: 1 to 569,
// with the mouse buttons at 323 to 329.
namespace KorviEngine
{
    public enum KeyCode
    {
        None = 0,
        Backspace = 8, Tab = 9, Clear = 12, Return = 13, Pause = 19, Escape = 27, Space = 32,
        Alpha0 = 48, Alpha1 = 49, Alpha2 = 50, Alpha3 = 51, Alpha4 = 52, Alpha5 = 53, Alpha6 = 54, Alpha7 = 55, Alpha8 = 56, Alpha9 = 57,
        A = 97, B = 98, C = 99, D = 100, E = 101, F = 102, G = 103, H = 104, I = 105, J = 106, K = 107, L = 108, M = 109,
        N = 110, O = 111, P = 112, Q = 113, R = 114, S = 115, T = 116, U = 117, V = 118, W = 119, X = 120, Y = 121, Z = 122,
        Delete = 127,
        Keypad0 = 256, Keypad1 = 257, Keypad2 = 258, Keypad3 = 259, Keypad4 = 260, Keypad5 = 261, Keypad6 = 262, Keypad7 = 263,
        Keypad8 = 264, Keypad9 = 265, KeypadPeriod = 266, KeypadDivide = 267, KeypadMultiply = 268, KeypadMinus = 269, KeypadPlus = 270,
        KeypadEnter = 271, KeypadEquals = 272,
        UpArrow = 273, DownArrow = 274, RightArrow = 275, LeftArrow = 276, Insert = 277, Home = 278, End = 279, PageUp = 280, PageDown = 281,
        F1 = 282, F2 = 283, F3 = 284, F4 = 285, F5 = 286, F6 = 287, F7 = 288, F8 = 289, F9 = 290, F10 = 291, F11 = 292, F12 = 293,
        F13 = 294, F14 = 295, F15 = 296,
        Numlock = 300, CapsLock = 301, ScrollLock = 302, RightShift = 303, LeftShift = 304, RightControl = 305, LeftControl = 306,
        RightAlt = 307, LeftAlt = 308, Menu = 319,
        Mouse0 = 323, Mouse1 = 324, Mouse2 = 325, Mouse3 = 326, Mouse4 = 327, Mouse5 = 328, Mouse6 = 329,
        JoystickButton0 = 330, JoystickButton1 = 331, JoystickButton2 = 332, JoystickButton3 = 333
    }

    public sealed partial class Input
    {
        public static bool GetKey(KeyCode key) { return GetKeyInt((int)key); }
        public static bool GetKey(string name) { return GetKeyString(name); }
        public static bool GetKeyDown(KeyCode key) { return GetKeyDownInt((int)key); }
        public static bool GetKeyDown(string name) { return GetKeyDownString(name); }
        public static bool GetKeyUp(KeyCode key) { return GetKeyUpInt((int)key); }
        public static bool GetKeyUp(string name) { return GetKeyUpString(name); }

        public static Touch GetTouch(int index)
        {
            Touch touch;
            INTERNAL_CALL_GetTouch(index, out touch);
            return touch;
        }

        public static Touch[] touches
        {
            get
            {
                Touch[] all = new Touch[touchCount];
                for (int i = 0; i < all.Length; i++)
                    all[i] = GetTouch(i);
                return all;
            }
        }

        public static AccelerationEvent GetAccelerationEvent(int index)
        {
            AccelerationEvent e;
            INTERNAL_CALL_GetAccelerationEvent(index, out e);
            return e;
        }

        public static AccelerationEvent[] accelerationEvents
        {
            get
            {
                AccelerationEvent[] all = new AccelerationEvent[accelerationEventCount];
                for (int i = 0; i < all.Length; i++)
                    all[i] = GetAccelerationEvent(i);
                return all;
            }
        }

        static Gyroscope s_MainGyro;
        static Compass s_Compass;
        static LocationService s_Location = new LocationService();

        public static Gyroscope gyro
        {
            get
            {
                if (s_MainGyro == null)
                    s_MainGyro = new Gyroscope(mainGyroIndex_Internal());
                return s_MainGyro;
            }
        }

        public static Compass compass
        {
            get
            {
                if (s_Compass == null)
                    s_Compass = new Compass();
                return s_Compass;
            }
        }

        public static LocationService location { get { return s_Location; } }
    }

    public enum IMECompositionMode { Auto = 0, On = 1, Off = 2 }

    public enum DeviceOrientation
    {
        Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4, FaceUp = 5, FaceDown = 6
    }

    public enum TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Canceled = 4 }

    public enum TouchType { Direct = 0, Indirect = 1, Stylus = 2 }

    // The native touch record, field for field (68 bytes).
    public struct Touch
    {
        int m_FingerId;
        Vector2 m_Position;
        Vector2 m_RawPosition;
        Vector2 m_PositionDelta;
        float m_TimeDelta;
        int m_TapCount;
        int m_Phase;
        int m_Type;
        float m_Pressure;
        float m_MaximumPossiblePressure;
        float m_Radius;
        float m_RadiusVariance;
        float m_AltitudeAngle;
        float m_AzimuthAngle;

        public int fingerId { get { return m_FingerId; } set { m_FingerId = value; } }
        public Vector2 position { get { return m_Position; } set { m_Position = value; } }
        public Vector2 rawPosition { get { return m_RawPosition; } set { m_RawPosition = value; } }
        public Vector2 deltaPosition { get { return m_PositionDelta; } set { m_PositionDelta = value; } }
        public float deltaTime { get { return m_TimeDelta; } set { m_TimeDelta = value; } }
        public int tapCount { get { return m_TapCount; } set { m_TapCount = value; } }
        public TouchPhase phase { get { return (TouchPhase)m_Phase; } set { m_Phase = (int)value; } }
        public TouchType type { get { return (TouchType)m_Type; } set { m_Type = (int)value; } }
        public float pressure { get { return m_Pressure; } set { m_Pressure = value; } }
        public float maximumPossiblePressure { get { return m_MaximumPossiblePressure; } set { m_MaximumPossiblePressure = value; } }
        public float radius { get { return m_Radius; } set { m_Radius = value; } }
        public float radiusVariance { get { return m_RadiusVariance; } set { m_RadiusVariance = value; } }
        public float altitudeAngle { get { return m_AltitudeAngle; } set { m_AltitudeAngle = value; } }
        public float azimuthAngle { get { return m_AzimuthAngle; } set { m_AzimuthAngle = value; } }
    }

    public struct AccelerationEvent
    {
        Vector3 m_Acceleration;
        float m_TimeDelta;

        public Vector3 acceleration { get { return m_Acceleration; } }
        public float deltaTime { get { return m_TimeDelta; } }
    }

    public sealed partial class Gyroscope
    {
        readonly int m_GyroIndex;

        internal Gyroscope(int index) { m_GyroIndex = index; }

        public Vector3 rotationRate { get { Vector3 v; INTERNAL_CALL_rotationRate_Internal(m_GyroIndex, out v); return v; } }
        public Vector3 rotationRateUnbiased { get { Vector3 v; INTERNAL_CALL_rotationRateUnbiased_Internal(m_GyroIndex, out v); return v; } }
        public Vector3 gravity { get { Vector3 v; INTERNAL_CALL_gravity_Internal(m_GyroIndex, out v); return v; } }
        public Vector3 userAcceleration { get { Vector3 v; INTERNAL_CALL_userAcceleration_Internal(m_GyroIndex, out v); return v; } }
        public Quaternion attitude { get { Quaternion q; INTERNAL_CALL_attitude_Internal(m_GyroIndex, out q); return q; } }
        public bool enabled { get { return getEnabled_Internal(m_GyroIndex); } set { setEnabled_Internal(m_GyroIndex, value); } }
        public float updateInterval { get { return getUpdateInterval_Internal(m_GyroIndex); } set { setUpdateInterval_Internal(m_GyroIndex, value); } }
    }

    public sealed partial class Compass
    {
    }

    public enum LocationServiceStatus { Stopped = 0, Initializing = 1, Running = 2, Failed = 3 }

    // The native location record, field for field (32 bytes).
    public struct LocationInfo
    {
        double m_Timestamp;
        float m_Latitude;
        float m_Longitude;
        float m_Altitude;
        float m_HorizontalAccuracy;
        float m_VerticalAccuracy;
        float m_Reserved;

        public float latitude { get { return m_Latitude; } }
        public float longitude { get { return m_Longitude; } }
        public float altitude { get { return m_Altitude; } }
        public float horizontalAccuracy { get { return m_HorizontalAccuracy; } }
        public float verticalAccuracy { get { return m_VerticalAccuracy; } }
        public double timestamp { get { return m_Timestamp; } }
    }

    public sealed partial class LocationService
    {
        public void Start(float desiredAccuracyInMeters) { Start(desiredAccuracyInMeters, 10f); }
        public void Start() { Start(10f, 10f); }
    }
}
