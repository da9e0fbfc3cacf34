// The transport as scripts use it: configuration records filled field by
// field (each a native record behind its wrapper's pointer, freed by
// Dispose) and the static operations on hosts and connections. The native
// calls are declared by the generated part of each class.
using System;
using System.Runtime.InteropServices;
using KorviEngine;

namespace KorviEngine.Networking
{
    public enum QosType
    {
        Unreliable = 0,
        UnreliableFragmented = 1,
        UnreliableSequenced = 2,
        Reliable = 3,
        ReliableFragmented = 4,
        ReliableSequenced = 5,
        StateUpdate = 6,
        ReliableStateUpdate = 7,
        AllCostDelivery = 8
    }

    public enum NetworkEventType
    {
        DataEvent = 0,
        ConnectEvent = 1,
        DisconnectEvent = 2,
        Nothing = 3,
        BroadcastEvent = 4
    }

    public enum NetworkError
    {
        Ok = 0,
        WrongHost = 1,
        WrongConnection = 2,
        WrongChannel = 3,
        NoResources = 4,
        BadMessage = 5,
        Timeout = 6,
        MessageToLong = 7,
        WrongOperation = 8,
        VersionMismatch = 9,
        CRCMismatch = 10
    }

    public enum ReactorModel
    {
        SelectReactor = 0,
        FixRateReactor = 1,
        PollReactor = 2
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class ConnectionConfigInternal : IDisposable
    {
        internal IntPtr m_Ptr;

        public ConnectionConfigInternal() { InitWrapper(); }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class HostTopologyInternal : IDisposable
    {
        internal IntPtr m_Ptr;

        public HostTopologyInternal(ConnectionConfigInternal config, int maxDefaultConnections)
        {
            if (config == null)
                throw new ArgumentNullException("config");
            InitWrapper(config, maxDefaultConnections);
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class GlobalConfigInternal : IDisposable
    {
        internal IntPtr m_Ptr;

        public GlobalConfigInternal() { InitWrapper(); }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class ConnectionSimulatorConfig : IDisposable
    {
        internal IntPtr m_Ptr;
    }

    public sealed partial class NetworkTransport
    {
        private NetworkTransport() {}

        public static void Init() { InitWithNoParameters(); }

        public static void Init(GlobalConfigInternal config)
        {
            if (config == null)
                throw new ArgumentNullException("config");
            InitWithParameters(config);
        }

        public static int AddHost(HostTopologyInternal topology, int port, string ip)
        {
            return ip == null ? AddHostWrapperWithoutIp(topology, port, 0, 0) : AddHostWrapper(topology, ip, port, 0, 0);
        }

        public static int AddHost(HostTopologyInternal topology, int port) { return AddHost(topology, port, null); }

        public static int AddHostWithSimulator(HostTopologyInternal topology, int minTimeout, int maxTimeout, int port, string ip)
        {
            return ip == null ? AddHostWrapperWithoutIp(topology, port, minTimeout, maxTimeout)
                              : AddHostWrapper(topology, ip, port, minTimeout, maxTimeout);
        }

        public static int AddWebsocketHost(HostTopologyInternal topology, int port, string ip)
        {
            return ip == null ? AddWsHostWrapperWithoutIp(topology, port) : AddWsHostWrapper(topology, ip, port);
        }

        public static bool Send(int hostId, int connectionId, int channelId, byte[] buffer, int size, out byte error)
        {
            if (buffer == null)
                throw new ArgumentNullException("buffer");
            return SendWrapper(hostId, connectionId, channelId, buffer, size, out error);
        }

        public static bool StartBroadcastDiscovery(int hostId, int broadcastPort, int key, int version, int subversion, byte[] buffer,
                                                   int size, int timeout, out byte error)
        {
            if (buffer == null)
                return StartBroadcastDiscoveryWithoutData(hostId, broadcastPort, key, version, subversion, timeout, out error);
            return StartBroadcastDiscoveryWithData(hostId, broadcastPort, key, version, subversion, buffer, size, timeout, out error);
        }

        public static int ConnectEndPoint(int hostId, IntPtr sockAddr, int sockAddrLength, int exceptionConnectionId, out byte error)
        {
            return Internal_ConnectEndPoint(hostId, sockAddr, sockAddrLength, exceptionConnectionId, out error);
        }
    }

    // The per-frame hook the player calls in the transport's slot of its
    // loop while the transport is started; a game's own high-level layer
    // subscribes to it.
    public sealed class NetworkIdentity
    {
        public static event Action staticUpdate;
        public static int staticUpdateCount { get; private set; }

        internal static void ZNetStaticUpdate()
        {
            staticUpdateCount++;
            Action handlers = staticUpdate;
            if (handlers != null)
                handlers();
        }
    }
}
