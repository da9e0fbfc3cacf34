// Script classes that are no engine objects but keep the address of a native
// companion in their first field; their native calls (rows of the binding
// tables, receiver "intptr") reach the companion through it.
using System;

namespace KorviEngine
{
    public partial class AssetBundleCreateRequest : AsyncOperation {}

    public partial class AssetBundleRequest : AsyncOperation
    {
        internal string m_Path;
        internal Type m_Type;
    }

    public partial class ResourceRequest : AsyncOperation
    {
        internal string m_Path;
        internal Type m_Type;
    }

    public sealed partial class MaterialPropertyBlock
    {
        internal IntPtr m_Ptr;
    }

    public sealed partial class ComputeBuffer
    {
        internal IntPtr m_Ptr;
    }

    public sealed partial class Ping
    {
        internal IntPtr m_Ptr;
    }

    public sealed partial class BitStream
    {
        internal IntPtr m_Ptr;
    }
}

namespace KorviEngine.Rendering
{
    public sealed partial class CommandBuffer
    {
        internal IntPtr m_Ptr;
    }
}
