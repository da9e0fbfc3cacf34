// Scripts that use the transport as a game does, for the native tests of its
// script calls: each answers a text the test compares.
using System;
using System.Collections.Generic;
using System.Text;
using System.Threading;
using KorviEngine.Networking;

namespace Korvi.NetworkingTests
{
    public static class ZnetScripts
    {
        static string Raised(Action action)
        {
            try
            {
                action();
                return "none";
            }
            catch (Exception e)
            {
                return e.GetType().Name + ":" + e.Message;
            }
        }

        public static string Channels()
        {
            var config = new ConnectionConfigInternal();
            byte id = config.AddChannel(QosType.ReliableSequenced);
            string text = "id=" + id + " size=" + config.ChannelSize + " ch0=" + config.GetChannel(0) + " ch1=" + Raised(() => config.GetChannel(1));
            config.Dispose();
            return text;
        }

        public static string SceneIds()
        {
            int first = NetworkTransport.GetNextSceneId();
            // The counter is first + 1 now: an id at it moves it past; a lower one does not.
            NetworkTransport.AddSceneId(first + 1);
            int afterEqual = NetworkTransport.GetNextSceneId();
            NetworkTransport.AddSceneId(first);
            int afterLower = NetworkTransport.GetNextSceneId();
            return (afterEqual - first) + " " + (afterLower - first);
        }

        // The configuration after a refused packet size, for the native side to read.
        public static string refused;

        public static ConnectionConfigInternal RefusedPacketSize()
        {
            var config = new ConnectionConfigInternal();
            refused = Raised(() => config.InitPacketSize(20));
            config.InitFragmentSize(400);
            config.InitIsAcksLong(true);
            config.InitMaxSentMessageQueueSize(77);
            config.AddChannel(QosType.AllCostDelivery);
            return config;
        }

        public static string Disposed()
        {
            var config = new ConnectionConfigInternal();
            config.Dispose();
            var topologyConfig = new ConnectionConfigInternal();
            topologyConfig.AddChannel(QosType.Reliable);
            var topology = new HostTopologyInternal(topologyConfig, 2);
            topology.Dispose();
            var simulator = new ConnectionSimulatorConfig(1, 2, 3, 4, 0f);
            simulator.Dispose();
            simulator.Dispose();
            return "add=" + Raised(() => config.AddChannel(QosType.Reliable)) + " size=" + Raised(() => { int n = config.ChannelSize; }) +
                   " again=" + Raised(() => config.Dispose()) + " special=" + Raised(() => topology.AddSpecialConnectionConfigWrapper(topologyConfig)) +
                   " host=" + Raised(() => new HostTopologyInternal(config, 2));
        }

        public static string BeforeInit()
        {
            byte error;
            return "started=" + NetworkTransport.IsStarted + " max=" + Raised(() => NetworkTransport.GetMaxPacketSize()) +
                   " send=" + Raised(() => NetworkTransport.Send(0, 1, 0, new byte[4], 4, out error)) + " asset='" + NetworkTransport.GetAssetId(null) + "'";
        }

        static ConnectionConfigInternal ReliableConfig(out int channel)
        {
            var config = new ConnectionConfigInternal();
            channel = config.AddChannel(QosType.Reliable);
            return config;
        }

        // Waits for an event of the kind on any host, at most `rounds` polls.
        static NetworkEventType Await(NetworkEventType wanted, byte[] buffer, out int host, out int connection, out int received, int rounds)
        {
            int channel;
            byte error;
            host = connection = received = 0;
            for (int i = 0; i < rounds; i++)
            {
                NetworkEventType type = NetworkTransport.Receive(out host, out connection, out channel, buffer, buffer.Length, out received, out error);
                if (type == wanted)
                    return type;
                if (type == NetworkEventType.Nothing)
                    Thread.Sleep(1);
            }
            return NetworkEventType.Nothing;
        }

        // Two hosts on 127.0.0.1, the client connected through the simulator
        // with a fixed delay each way: five reliable messages arrive in order,
        // none sooner than the configured delay after it was sent.
        public static string ThroughTheSimulator(int serverPort, int delayMs)
        {
            NetworkTransport.Init();
            var log = new StringBuilder();
            try
            {
                int channel;
                var config = ReliableConfig(out channel);
                var topology = new HostTopologyInternal(config, 4);
                int server = NetworkTransport.AddHost(topology, serverPort, "127.0.0.1");
                int client = NetworkTransport.AddHostWithSimulator(topology, 1, delayMs * 4, 0, "127.0.0.1");
                var simulator = new ConnectionSimulatorConfig(delayMs, delayMs, delayMs, delayMs, 0f);
                byte error;
                int connection = NetworkTransport.ConnectWithSimulator(client, "127.0.0.1", serverPort, 0, out error, simulator);
                log.Append("hosts=" + server + "," + client + " connect=" + (NetworkError)error);
                var buffer = new byte[256];
                int host, peer, received;
                if (Await(NetworkEventType.ConnectEvent, buffer, out host, out peer, out received, 5000) != NetworkEventType.ConnectEvent)
                    return log.Append(" no connect").ToString();
                // The other side's connect event too.
                Await(NetworkEventType.ConnectEvent, buffer, out host, out peer, out received, 5000);
                int[] sentAt = new int[5];
                for (int i = 0; i < 5; i++)
                {
                    byte[] message = Encoding.ASCII.GetBytes("m" + i);
                    sentAt[i] = NetworkTransport.GetNetworkTimestamp();
                    NetworkTransport.Send(client, connection, channel, message, message.Length, out error);
                }
                var order = new List<string>();
                int early = 0;
                for (int i = 0; i < 5; i++)
                {
                    if (Await(NetworkEventType.DataEvent, buffer, out host, out peer, out received, 5000) != NetworkEventType.DataEvent)
                        break;
                    int now = NetworkTransport.GetNetworkTimestamp();
                    string text = Encoding.ASCII.GetString(buffer, 0, received);
                    order.Add(text + "@" + (host == server ? "server" : "client"));
                    if (unchecked(now - sentAt[int.Parse(text.Substring(1))]) < delayMs)
                        early++;
                }
                log.Append(" got=" + string.Join(",", order.ToArray()) + " early=" + early);
                simulator.Dispose();
                topology.Dispose();
                config.Dispose();
            }
            finally
            {
                NetworkTransport.Shutdown();
            }
            return log.ToString();
        }

        // A host refuses a send larger than its packet, and the sizes of a
        // script's byte array bound what is read from it.
        public static string Sizes(int port)
        {
            NetworkTransport.Init();
            try
            {
                int channel;
                var config = ReliableConfig(out channel);
                var topology = new HostTopologyInternal(config, 2);
                int host = NetworkTransport.AddHost(topology, port, "127.0.0.1");
                byte error;
                bool empty = NetworkTransport.Send(host, 1, channel, new byte[0], 0, out error);
                byte emptyError = error;
                // A size beyond the array is taken as the array's length: no
                // read past it (connection 1 does not exist: error 2, not 5 or 7).
                NetworkTransport.Send(host, 1, channel, new byte[8], 1 << 20, out error);
                byte overstated = error;
                int connection = NetworkTransport.Connect(host, "127.0.0.1", -1, 0, out error);
                return "host=" + host + " empty=" + empty + "," + (NetworkError)emptyError + " overstated=" + (NetworkError)overstated +
                       " connect=" + connection + "," + (NetworkError)error +
                       " wrongPort=" + NetworkTransport.AddHost(topology, 70000, "127.0.0.1");
            }
            finally
            {
                NetworkTransport.Shutdown();
            }
        }
    }
}
