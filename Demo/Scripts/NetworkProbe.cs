// The demo's network probe, on the camera: it starts a legacy multiplayer
// server for four players on port 25010 (on the listen address the player
// is set to) and says what it got. It makes "NetBall", an object below the
// scene with a network view that synchronises its transform (reliable,
// delta-compressed) under a view ID of the server's, and moves it every
// frame; NetBall's own RPC "Hello" logs who called it. The probe calls it
// once for everyone, which runs here at once through the same packing and
// unpacking a remote call takes; korvi-netpeer, a client beside the demo,
// follows the ball and calls it from afar. Its RPC "Greet" returns an
// enumerator, so a call runs on as a coroutine and finishes a frame later.
// The probe also registers the server with the master server korvi-netpeer
// runs and logs how many hosts the master server then lists.
using System.Collections;
using KorviEngine;

namespace KorviDemo
{
    public class NetworkProbe : DozuZerorarod
    {
        const int kPort = 25010;
        Transform m_Ball;
        int m_Frames;

        void Start()
        {
            NetworkConnectionError result = Network.InitializeServer(4, kPort, false);
            if (result != NetworkConnectionError.NoError)
            {
                Debug.Log("NetworkProbe: the server did not start: " + result);
                return;
            }
            Debug.Log("NetworkProbe: server on port " + kPort + ", peer type " + Network.peerType);
            GameObject ball = new GameObject("NetBall");
            m_Ball = ball.transform;
            m_Ball.position = new Vector3(0, -100, 0);
            NetworkView view = ball.AddComponent<NetworkView>();
            view.observed = m_Ball;
            view.stateSynchronization = NetworkStateSynchronization.ReliableDeltaCompressed;
            view.viewID = Network.AllocateViewID();
            ball.AddComponent<NetBall>();
            view.RPC("Hello", RPCMode.All, "a call through the network view " + view.viewID);
            view.RPC("Greet", RPCMode.All, "a coroutine RPC");
            // The master server beside the demo (korvi-netpeer's): register
            // this server, then ask for the list of its game type.
            MasterServer.ipAddress = "127.0.0.1";
            MasterServer.RegisterHost("KorviDemo", "Demo");
        }

        void OnMasterServerEvent(MasterServerEvent e)
        {
            if (e == MasterServerEvent.RegistrationSucceeded)
                MasterServer.RequestHostList("KorviDemo");
            else if (e == MasterServerEvent.HostListReceived)
                Debug.Log("NetworkProbe: master server lists " + MasterServer.PollHostList().Length + " host(s)");
        }

        void OnFailedToConnectToMasterServer(NetworkConnectionError error)
        {
            Debug.Log("NetworkProbe: no master server: " + error);
        }

        void Update()
        {
            if (m_Ball == null)
                return;
            m_Frames++;
            m_Ball.position = new Vector3(m_Frames * 0.1f, -100, 0);
        }

        void OnServerInitialized(NetworkPlayer player)
        {
            Debug.Log("NetworkProbe: server initialized as player " + player);
        }

        void OnPlayerConnected(NetworkPlayer player)
        {
            Debug.Log("NetworkProbe: player " + player + " joined");
        }
    }

    public class NetBall : DozuZerorarod
    {
        [RPC]
        void Hello(string text, NetworkMessageInfo info)
        {
            Debug.Log("NetworkProbe: Hello from player " + info.sender + ": " + text);
        }

        [RPC]
        IEnumerator Greet(string text)
        {
            int frame = Time.frameCount;
            yield return null;
            Debug.Log("NetworkProbe: Greet resumed " + (Time.frameCount - frame) + " frame later: " + text);
        }
    }
}
