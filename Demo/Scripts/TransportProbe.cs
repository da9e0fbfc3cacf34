// The demo's transport probe, on the camera: two hosts of the engine's own
// transport on 127.0.0.1 (ports the system picks), one connected to the
// other, "hello" sent on a reliable channel once the connection stands; it
// says after how many frames it arrived and, at its end, the transport's
// counters.
using System.Net;
using System.Net.Sockets;
using System.Text;
using KorviEngine;
using KorviEngine.Networking;

namespace KorviDemo
{
    public class TransportProbe : DozuZerorarod
    {
        ConnectionConfigInternal m_Config;
        HostTopologyInternal m_Topology;
        int m_Server = -1;
        int m_Client = -1;
        int m_Connection;
        int m_Channel;
        int m_Frames;
        bool m_Sent;
        bool m_Done;
        readonly byte[] m_Buffer = new byte[1024];

        static int FreeLoopbackPort()
        {
            using (var socket = new UdpClient(new IPEndPoint(IPAddress.Loopback, 0)))
                return ((IPEndPoint)socket.Client.LocalEndPoint).Port;
        }

        void Start()
        {
            NetworkTransport.Init();
            m_Config = new ConnectionConfigInternal();
            m_Channel = m_Config.AddChannel(QosType.Reliable);
            m_Topology = new HostTopologyInternal(m_Config, 4);
            int port = FreeLoopbackPort();
            m_Server = NetworkTransport.AddHost(m_Topology, port, "127.0.0.1");
            m_Client = NetworkTransport.AddHost(m_Topology, 0, "127.0.0.1");
            byte error;
            m_Connection = NetworkTransport.Connect(m_Client, "127.0.0.1", port, 0, out error);
            if (m_Server < 0 || m_Client < 0 || error != 0)
                Debug.Log("TransportProbe: the hosts did not start: " + m_Server + " " + m_Client + " " + (NetworkError)error);
        }

        void Update()
        {
            if (m_Done || m_Server < 0 || m_Client < 0)
                return;
            m_Frames++;
            for (int i = 0; i < 16; i++)
            {
                int host, connection, channel, received;
                byte error;
                NetworkEventType type = NetworkTransport.Receive(out host, out connection, out channel, m_Buffer, m_Buffer.Length, out received, out error);
                if (type == NetworkEventType.Nothing)
                    break;
                if (type == NetworkEventType.ConnectEvent && host == m_Client && !m_Sent)
                {
                    byte[] hello = Encoding.ASCII.GetBytes("hello");
                    m_Sent = NetworkTransport.Send(m_Client, m_Connection, m_Channel, hello, hello.Length, out error);
                }
                else if (type == NetworkEventType.DataEvent && host == m_Server && Encoding.ASCII.GetString(m_Buffer, 0, received) == "hello")
                {
                    int rtt = NetworkTransport.GetCurrentRtt(m_Client, m_Connection, out error);
                    Debug.Log("TransportProbe: connected, 'hello' received after " + m_Frames + " frames, rtt " + rtt + " ms");
                    Finish();
                    return;
                }
            }
        }

        void Finish()
        {
            m_Done = true;
            byte error;
            Debug.Log("TransportProbe: statistics incoming " + NetworkTransport.GetCurrentIncomingMessageAmount() + " outgoing " +
                      NetworkTransport.GetCurrentOutgoingMessageAmount() + " sent rate " + NetworkTransport.GetPacketSentRate(m_Client, m_Connection, out error) +
                      " received rate " + NetworkTransport.GetPacketReceivedRate(m_Client, m_Connection, out error) + " lost " +
                      NetworkTransport.GetNetworkLostPacketNum(m_Client, m_Connection, out error) + " io " + NetworkTransport.GetNetIOTimeuS() + " us");
        }

        void OnDestroy()
        {
            if (!NetworkTransport.IsStarted)
                return;
            NetworkTransport.Shutdown();
            if (m_Topology != null)
                m_Topology.Dispose();
            if (m_Config != null)
                m_Config.Dispose();
        }
    }
}
