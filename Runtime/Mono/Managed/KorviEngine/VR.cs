// Head-mounted and stereoscopic displays; the work is done natively by the
// VR module, which answers defaults while no device is loaded.
using System;
using System.Runtime.CompilerServices;

namespace KorviEngine.VR
{
    public enum VRNode { LeftEye = 0, RightEye = 1, CenterEye = 2, Head = 3 }

    public static partial class VRSettings
    {
        public static float renderViewportScale { get { return renderViewportScaleInternal; } set { renderViewportScaleInternal = value; } }

        public static void LoadDeviceByName(string deviceName) { LoadDeviceByName(new string[] { deviceName }); }
    }

    public static partial class VRDevice
    {
        public static IntPtr GetNativePtr() { IntPtr value; INTERNAL_CALL_GetNativePtr(out value); return value; }
    }

    public static partial class VRStats
    {
    }

    public static partial class InputTracking
    {
        public static Vector3 GetLocalPosition(VRNode node) { Vector3 value; INTERNAL_CALL_GetLocalPosition(node, out value); return value; }
        public static Quaternion GetLocalRotation(VRNode node) { Quaternion value; INTERNAL_CALL_GetLocalRotation(node, out value); return value; }
    }
}
