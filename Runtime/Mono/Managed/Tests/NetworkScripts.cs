// Scripts that use the legacy multiplayer classes; each reports what it
// saw as text (the values joined by blanks, or the exception it raised).
using System;
using System.Collections;
using System.Globalization;
using System.Reflection;
using KorviEngine;
using Object = KorviEngine.Object;

namespace Korvi.Tests
{
    public static class NetworkScripts
    {
        static string F(float value) { return value.ToString(CultureInfo.InvariantCulture); }

        public static string Settings()
        {
            Network.sendRate = 7.5f;
            Network.logLevel = NetworkLogLevel.Full;
            Network.minimumAllocatableViewIDs = 250;
            Network.useNat = true;
            Network.maxConnections = 12;
            Network.isMessageQueueRunning = false;
            Network.incomingPassword = "secret";
            Network.useProxy = true;
            Network.proxyIP = "10.0.0.9";
            Network.proxyPort = 4000;
            Network.proxyPassword = "through";
            return F(Network.sendRate) + " " + Network.logLevel + " " + Network.minimumAllocatableViewIDs + " " + Network.useNat + " " +
                   Network.maxConnections + " " + Network.isMessageQueueRunning + " " + Network.incomingPassword + " " + Network.useProxy + " " +
                   Network.proxyIP + " " + Network.proxyPort + " " + Network.proxyPassword;
        }

        public static string Addresses()
        {
            Network.natFacilitatorIP = "10.1.1.1";
            Network.natFacilitatorPort = 50010;
            Network.connectionTesterIP = "10.2.2.2";
            Network.connectionTesterPort = 10800;
            MasterServer.ipAddress = "10.3.3.3";
            MasterServer.port = 23470;
            MasterServer.updateRate = 30;
            MasterServer.dedicatedServer = true;
            return Network.natFacilitatorIP + " " + Network.natFacilitatorPort + " " + Network.connectionTesterIP + " " +
                   Network.connectionTesterPort + " " + MasterServer.ipAddress + " " + MasterServer.port + " " + MasterServer.updateRate + " " +
                   MasterServer.dedicatedServer;
        }

        public static string SetAddressText(string text)
        {
            Network.proxyIP = text;
            return Network.proxyIP;
        }

        static NetworkPlayer Player(int index)
        {
            object boxed = new NetworkPlayer();
            typeof(NetworkPlayer).GetField("index", BindingFlags.NonPublic | BindingFlags.Instance).SetValue(boxed, index);
            return (NetworkPlayer)boxed;
        }

        public static string Disconnected()
        {
            NetworkPlayer[] connections = Network.connections;
            NetworkPlayer self = Network.player;
            return Network.peerType + " " + Network.isClient + " " + Network.isServer + " " + self + " " + connections.Length + " " +
                   connections.GetType().Name + " " + Network.GetLastPing(self) + " " + Network.GetAveragePing(self) + " " + self.port + " " +
                   self.externalIP + " " + self.externalPort;
        }

        public static string LocalAddress() { return Network.player.ipAddress; }

        public static string UnknownPlayer(int index)
        {
            NetworkPlayer player = Player(index);
            return "[" + player.ipAddress + "] " + player.port + " " + player.guid;
        }

        public static string PublicAddressAndTime()
        {
            double first = Network.time;
            double second = Network.time;
            return Network.HavePublicAddress() + " " + (first > 0 && second >= first);
        }

        public static string Start(int form)
        {
            switch (form)
            {
                case 0: return Network.InitializeServer(8, 0, true) + " " + Network.useNat + " " + Network.maxConnections;
                case 1: return Network.InitializeServer(6, 0) + " " + Network.useNat + " " + Network.maxConnections;
                case 2: return Network.Connect("127.0.0.1", 25000, "pw").ToString();
                case 3: return Network.Connect(new string[0], 25000).ToString();
                case 4: return Network.Connect((string[])null, 25000).ToString();
                case 5: return Network.Connect(new string[] {"127.0.0.1"}, 25000).ToString();
                case 6: return Network.Connect("1234567890").ToString() + " " + Network.useNat;
                default: return Network.Connect("not a guid").ToString() + " " + Network.useNat;
            }
        }

        public static string DisconnectResets()
        {
            Network.SetLevelPrefix(5);
            Network.incomingPassword = "left";
            Network.isMessageQueueRunning = false;
            Network.Disconnect();
            return "[" + Network.incomingPassword + "] " + Network.isMessageQueueRunning + " " + Network.player;
        }

        public static string Tests()
        {
            ConnectionTesterStatus first = Network.TestConnection();
            ConnectionTesterStatus cached = Network.TestConnection();
            ConnectionTesterStatus forced = Network.TestConnectionNAT(true);
            return first + " " + cached + " " + forced;
        }

        public static string IDText(NetworkViewID id) { return id.ToString(); }
        public static bool SameID(NetworkViewID a, NetworkViewID b) { return a == b; }
        public static NetworkViewID Unassigned() { return NetworkViewID.unassigned; }
        public static string AllocateAndOwn(NetworkViewID other)
        {
            NetworkViewID id = Network.AllocateViewID();
            return (id == NetworkViewID.unassigned) + " " + other.owner + " " + other.isMine;
        }

        public static NetworkView AddView(GameObject gameObject) { return gameObject.AddComponent<NetworkView>(); }

        public static string ViewProperties(NetworkView view, NetworkViewID id)
        {
            bool observesTransform = view.observed == view.transform;
            view.group = 5;
            view.group = 32;
            view.stateSynchronization = NetworkStateSynchronization.Unreliable;
            view.viewID = id;
            NetworkView found = NetworkView.Find(id);
            view.observed = null;
            return observesTransform + " " + view.group + " " + view.stateSynchronization + " " + (found == view) + " " + view.viewID + " " +
                   (view.observed == null);
        }

        public static string ViewCalls(NetworkView view)
        {
            NetworkPlayer player = Player(3);
            return Outcome.Of(() => view.SetScope(player, true).ToString()) + " " + Outcome.OfAction(() => view.RPC("Hit", RPCMode.All, 1, "a")) +
                   " " + Outcome.OfAction(() => view.RPC("Hit", player));
        }

        public static string DeadView(NetworkView view)
        {
            return Outcome.Of(() => view.group.ToString()) + " " + Outcome.OfAction(() => view.group = 1) + " " +
                   Outcome.OfAction(() => view.RPC("Hit", RPCMode.Server)) + " " + Outcome.Of(() => view.viewID.ToString());
        }

        public static string DestroyByID(NetworkViewID id)
        {
            return Outcome.OfAction(() => Network.Destroy(id)) + " " + (NetworkView.Find(id) == null);
        }

        public static string Objects(Object prefab)
        {
            NetworkPlayer player = Player(3);
            return Outcome.Of(() => (Network.Instantiate(prefab, Vector3.zero, Quaternion.identity, 0) == null).ToString()) + " " +
                   Outcome.Of(() => (Network.Instantiate(null, Vector3.zero, Quaternion.identity, 0) == null).ToString()) + " " +
                   Outcome.OfAction(() => Network.DestroyPlayerObjects(player)) + " " + Outcome.OfAction(() => Network.RemoveRPCs(player)) + " " +
                   Outcome.OfAction(() => Network.CloseConnection(player, true));
        }

        public static string Groups()
        {
            NetworkPlayer player = Player(3);
            Network.SetSendingEnabled(3, false);
            Network.SetSendingEnabled(player, 3, true);
            Network.SetReceivingEnabled(player, 3, true);
            return "ok";
        }

        public static string NullMessageView() { return (new NetworkMessageInfo().networkView == null).ToString(); }

        // BitStream: what a script's OnSerializeNetworkView does, the same
        // calls writing the values or replacing them with what was read.
        static string SerializeAll(BitStream stream, bool flag, char letter, short word, int number, float value, Quaternion rotation,
                                   Vector3 position, string text)
        {
            stream.Serialize(ref flag);
            stream.Serialize(ref letter);
            stream.Serialize(ref word);
            stream.Serialize(ref number);
            stream.Serialize(ref value);
            stream.Serialize(ref rotation);
            stream.Serialize(ref position);
            stream.Serialize(ref text);
            return stream.isReading + " " + stream.isWriting + " " + flag + " " + letter + " " + word + " " + number + " " + F(value) + " " +
                   F(rotation.y) + " " + F(rotation.w) + " " + F(position.y) + " " + text;
        }

        public static string WriteAll(BitStream stream)
        {
            return SerializeAll(stream, true, 'K', -300, -123456, 2.25f, new Quaternion(0, 0.5f, 0, 0.5f), new Vector3(1, -2, 3), "hello, peer");
        }

        public static string ReadAll(BitStream stream)
        {
            return SerializeAll(stream, false, ' ', 0, 0, 0, new Quaternion(), new Vector3(), null);
        }

        public static int ReadChar(BitStream stream, int initial)
        {
            char value = (char)initial;
            stream.Serialize(ref value);
            return value;
        }

        public static int WriteFlagAsInt(BitStream stream, int value)
        {
            object[] args = {value};
            typeof(BitStream).GetMethod("Serializeb", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(stream, args);
            return (int)args[0];
        }

        public static string SerializeViewID(BitStream stream, NetworkViewID id)
        {
            stream.Serialize(ref id);
            return id.ToString();
        }

        public static string WithoutPacker(BitStream stream)
        {
            bool flag = false;
            char letter = 'a';
            string text = "";
            Vector3 position = new Vector3();
            return Outcome.OfAction(() => stream.Serialize(ref flag)) + " | " + Outcome.OfAction(() => stream.Serialize(ref letter)) + " | " +
                   Outcome.OfAction(() => stream.Serialize(ref text)) + " | " + Outcome.OfAction(() => stream.Serialize(ref position)) + " | " +
                   Outcome.Of(() => stream.isReading.ToString());
        }

        // The master server.
        public static string Registration(int form)
        {
            switch (form)
            {
                case 0: MasterServer.RegisterHost("", "name"); break;
                case 1: MasterServer.RegisterHost("type", ""); break;
                case 2: MasterServer.RegisterHost("type", "name", "comment"); break;
                case 3: MasterServer.RequestHostList(""); break;
                default: MasterServer.RequestHostList("type"); break;
            }
            MasterServer.UnregisterHost();
            return "ok";
        }

        public static string Hosts()
        {
            HostData[] hosts = MasterServer.PollHostList();
            GC.Collect();
            string text = hosts.Length.ToString();
            foreach (HostData host in hosts)
                text += " | " + host.useNat + " " + host.gameType + " " + host.gameName + " " + host.connectedPlayers + " " + host.playerLimit +
                        " [" + string.Join(",", host.ip) + "] " + host.port + " " + host.passwordProtected + " " + host.comment + " " + host.guid;
            return text;
        }

        public static int ClearedHostCount()
        {
            MasterServer.ClearHostList();
            return MasterServer.PollHostList().Length;
        }
    }

    // Packs its own values from OnSerializeNetworkView, and records what the
    // call saw of the stream and the message.
    public class SynchronisedState : DozuZerorarod
    {
        public int count;
        public float speed;
        public Vector3 place;
        public string label = "";
        public string seen = "";

        void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info)
        {
            stream.Serialize(ref count);
            stream.Serialize(ref speed, 0.5f);
            stream.Serialize(ref place);
            stream.Serialize(ref label);
            seen = stream.isWriting + " " + info.timestamp.ToString(CultureInfo.InvariantCulture) + " " + info.sender.ToString();
        }

        public static SynchronisedState Add(GameObject gameObject, int count, float speed, string label)
        {
            SynchronisedState state = gameObject.AddComponent<SynchronisedState>();
            state.count = count;
            state.speed = speed;
            state.place = new Vector3(1, 2, 3);
            state.label = label;
            return state;
        }

        public static string Values(SynchronisedState state)
        {
            return state.count + " " + state.speed.ToString(CultureInfo.InvariantCulture) + " " + state.place.x.ToString(CultureInfo.InvariantCulture) +
                   " " + state.label + " (" + state.seen + ")";
        }

        public static void SetSpeed(SynchronisedState state, float speed) { state.speed = speed; }
    }

    // Switches its view off while it writes its state, as a script whose
    // object ran out of health in the middle of a send would (destroying the
    // object switches the view off the same way).
    public class LeavingState : DozuZerorarod
    {
        public int count = 3;

        void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info)
        {
            stream.Serialize(ref count);
            if (stream.isWriting)
                GetComponent<NetworkView>().enabled = false;
        }

        public static LeavingState Add(GameObject gameObject) { return gameObject.AddComponent<LeavingState>(); }
    }

    // RPC methods that write what arrived into one shared log, each entry
    // named by the receiving game object.
    public class RPCReceiver : DozuZerorarod
    {
        public static string log = "";

        [RPC]
        void Hello(string text, NetworkMessageInfo info) { log += name + ":" + text + "@" + info.sender + ";"; }

        [RPC]
        void Count(int n, NetworkMessageInfo info) { log += name + ":" + n + ";"; }

        [RPC]
        void Values(bool flag, float f, Vector3 v, byte[] bytes, int[] ints)
        {
            log += name + ":" + flag + " " + f.ToString(CultureInfo.InvariantCulture) + " " + v.z.ToString(CultureInfo.InvariantCulture) + " " +
                   bytes.Length + " " + bytes[bytes.Length - 1] + " " + ints.Length + " " + ints[1] + ";";
        }

        void Plain(int n) { log += "plain;"; }

        [RPC]
        IEnumerator Later(string text)
        {
            log += name + ":before " + text + ";";
            yield return null;
            log += name + ":after " + text + ";";
        }

        void OnPlayerDisconnected(NetworkPlayer player)
        {
            if (Network.isServer)
                log += name + ":gone " + player + " of " + Network.connections.Length + ";";
        }

        public static RPCReceiver Add(GameObject gameObject) { return gameObject.AddComponent<RPCReceiver>(); }
        public static string Log() { string text = log; log = ""; return text; }

        public static void Call(NetworkView view, string function, int mode, object[] args) { view.RPC(function, (RPCMode)mode, args); }
        public static void CallHello(NetworkView view, int mode, string text) { view.RPC("Hello", (RPCMode)mode, text); }
        public static void CallCounts(NetworkView view, int supplied)
        {
            object[] args = new object[supplied];
            for (int i = 0; i < supplied; i++)
                args[i] = i + 1;
            view.RPC("Count", RPCMode.All, args);
        }
        public static void CallValues(NetworkView view)
        {
            view.RPC("Values", RPCMode.Others, true, 2.5f, new Vector3(1, 2, 3), new byte[300], new int[] { 4, 5, 6 });
        }
        public static void CallPlain(NetworkView view) { view.RPC("Plain", RPCMode.All, 1); }
        public static void CallLater(NetworkView view, string text) { view.RPC("Later", RPCMode.Others, text); }
        public static void CallMissing(NetworkView view) { view.RPC("Nowhere", RPCMode.All); }
        public static void CallNull(NetworkView view) { view.RPC("Hello", RPCMode.All, new object[] { null }); }
        public static void CallTarget(NetworkView view, int player, string text) 
        {
            NetworkPlayer target = new NetworkPlayer();
            object boxed = target;
            typeof(NetworkPlayer).GetField("index", BindingFlags.NonPublic | BindingFlags.Instance).SetValue(boxed, player);
            view.RPC("Hello", (NetworkPlayer)boxed, text);
        }
    }
}
