/*
 * Serves canned HTTP responses to a client under test and records what the client sent. Start
 * binds the socket and launches an accept thread, which lists each client's socket and gives it a
 * thread running Serve. Serve does the TLS handshake if a certificate was given, parses the
 * request, keeps a copy for LastRequest and hands it to the route for its path. Routes belong in
 * place before Start, because the serving threads look them up without a lock. The mutex guards
 * the thread list, the open sockets and the last request, and the running flag tells waits and
 * loops to end.
 */
#pragma once
// Test support: a small HTTP/1.1 server on 127.0.0.1 (a port the system
// picks), plain or over TLS, started and stopped by the test. Routes are
// functions of the request; each connection is served on its own thread
// and closed after one response. Stop wakes routes that wait (a stall) and
// joins every thread. TLS certificates come from MakeTestCertificates, which
// runs the openssl command into a folder of the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer
{
public:
    struct Request
    {
        std::string method;
        std::string path;
        std::string headerText;  // the request's header lines as received
        std::string body;
        // The value of a header (first match, case-insensitive name); found tells whether present.
        std::string Header(const std::string& name, bool* found = nullptr) const
        {
            size_t at = 0;
            // Each search first moves past a line end, so the request line at the front of
            // headerText is never taken for a header.
            while ((at = headerText.find("\r\n", at)) != std::string::npos)
            {
                at += 2;
                // The colon is part of the comparison, so asking for "Content" does not match
                // "Content-Length".
                if (strncasecmp(headerText.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0)
                {
                    // For "Content-Length: 5" the name has 14 characters, so start is at + 15, the
                    // space moves it to at + 16, and the value returned is "5".
                    size_t start = at + name.size() + 1;
                    while (start < headerText.size() && headerText[start] == ' ')
                        start++;
                    if (found)
                        *found = true;
                    return headerText.substr(start, headerText.find("\r\n", start) - start);
                }
            }
            if (found)
                *found = false;
            return std::string();
        }
    };

    // Borrows the socket and the TLS session from Serve, which closes both after the route
    // returns; a route must not keep the connection beyond its call.
    class Connection
    {
    public:
        Connection(int socket, SSL* ssl, LoopbackHttpServer& server) : m_Socket(socket), m_SSL(ssl), m_Server(server) {}
        bool Send(const void* data, size_t size)
        {
            const char* bytes = static_cast<const char*>(data);
            while (size > 0)
            {
                // One call may take only part of the data, hence the loop. SSL_write counts in
                // int, so a TLS piece is capped at 1 MiB; MSG_NOSIGNAL makes a plain send to a
                // closed peer return an error instead of raising SIGPIPE.
                const ssize_t sent = m_SSL != nullptr ? SSL_write(m_SSL, bytes, static_cast<int>(std::min<size_t>(size, 1 << 20)))
                                                      : send(m_Socket, bytes, size, MSG_NOSIGNAL);
                if (sent <= 0)
                    return false;
                bytes += sent;
                size -= static_cast<size_t>(sent);
            }
            return true;
        }
        bool Send(const std::string& text) { return Send(text.data(), text.size()); }
        // A whole response with Content-Length.
        bool Respond(int status, const char* reason, const std::string& body, const std::string& extraHeaders = "")
        {
            // Each line in extraHeaders must bring its own line end, since the last one added here
            // is the blank line that ends the headers. An empty body sends nothing more and still
            // counts as success.
            return Send("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n" + extraHeaders + "\r\n") &&
                   Send(body);
        }
        // Waits until the server stops or the time passes; false when stopped.
        bool WaitWhileRunning(double seconds) { return m_Server.WaitWhileRunning(seconds); }

    private:
        int m_Socket;
        SSL* m_SSL;
        LoopbackHttpServer& m_Server;
    };

    // Runs on the connection's thread, so a route hit by two clients at once can run twice in
    // parallel; state it captures needs its own locking.
    typedef std::function<void(const Request&, Connection&)> Route;

    LoopbackHttpServer() {}
    ~LoopbackHttpServer() { Stop(); }

    void AddRoute(const std::string& path, Route route) { m_Routes[path] = route; }

    // certificate/key: PEM files for TLS; empty for plain HTTP.
    bool Start(const std::string& certificate = "", const std::string& key = "")
    {
        if (!certificate.empty())
        {
            m_Context = SSL_CTX_new(TLS_server_method());
            if (m_Context == nullptr || SSL_CTX_use_certificate_chain_file(m_Context, certificate.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_Context, key.c_str(), SSL_FILETYPE_PEM) != 1)
                return false;
        }
        m_Listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose; getsockname below then reads back the number for Port and
        // URL.
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (m_Listen < 0 || bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_Listen, 16) != 0 ||
            getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_Port = ntohs(address.sin_port);
        // Set before the thread starts, because AcceptLoop leaves at once when it finds the flag
        // false.
        m_Running = true;
        m_AcceptThread = std::thread([this] { AcceptLoop(); });
        return true;
    }

    void Stop()
    {
        // Only the first call after a Start goes on, so the destructor may follow an explicit
        // Stop, or a server that never started.
        if (!m_Running.exchange(false))
            return;
        {
            // The flag is already false here. Taking the lock means a waiter has either yet to
            // check the flag or is already asleep and gets the notification; none can slip between
            // the two.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Wake.notify_all();
        }
        shutdown(m_Listen, SHUT_RDWR);
        close(m_Listen);
        // Joined before the thread list is taken, so no connection can be added afterwards.
        m_AcceptThread.join();
        std::vector<std::thread> threads;
        {
            // Sockets are only shut down, which ends blocked reads and writes; each Serve thread
            // still closes its own. The threads are joined after the lock is released, because
            // Close needs it to finish.
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (int socket : m_OpenSockets)
                shutdown(socket, SHUT_RDWR);
            threads.swap(m_Threads);
        }
        for (std::thread& thread : threads)
            thread.join();
        // Freed only after the joins, since serving threads create their sessions from it. Null
        // also means plain HTTP to Serve and URL.
        if (m_Context != nullptr)
            SSL_CTX_free(m_Context);
        m_Context = nullptr;
    }

    int Port() const { return m_Port; }
    std::string URL(const std::string& path) const
    {
        return std::string(m_Context != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_Port) + path;
    }
    // Counts requests read in full, including those answered 404, but not failed handshakes or
    // broken-off requests.
    int RequestCount() const { return m_Requests.load(); }
    Request LastRequest()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Last;
    }

    bool WaitWhileRunning(double seconds)
    {
        // The wait releases the mutex while asleep, so a stalled route does not hold up other
        // connections.
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !m_Running.load(); });
        return m_Running.load();
    }

    // A test CA and a server certificate for 127.0.0.1 signed by it, written
    // into folder as ca.pem, server.pem and server.key, and an unrelated CA
    // as other.pem.
    static bool MakeTestCertificates(const std::string& folder)
    {
        const std::string f = "'" + folder + "'";
        // Each step needs the files of the one before, and && stops at the first failure. The
        // subjectAltName entry matters because clients check an IP address against it. The
        // certificates last two days, so they are to be made afresh rather than kept.
        const std::string commands =
            "cd " + f + " && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Korvi Test CA' >/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj '/CN=Other CA' >/dev/null 2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > server.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile server.ext >/dev/null 2>&1";
        return system(commands.c_str()) == 0;
    }

private:
    void AcceptLoop()
    {
        while (m_Running.load())
        {
            const int client = accept(m_Listen, nullptr, nullptr);
            if (client < 0)
                break;
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Checked again because Stop may have begun while accept was returning; such a client
            // is closed without getting a thread.
            if (!m_Running.load())
            {
                close(client);
                break;
            }
            // Listed before its thread starts, so Stop can always reach the socket and Close finds
            // it to remove.
            m_OpenSockets.push_back(client);
            m_Threads.emplace_back([this, client] { Serve(client); });
        }
    }

    void Serve(int client)
    {
        SSL* ssl = nullptr;
        if (m_Context != nullptr)
        {
            ssl = SSL_new(m_Context);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) != 1)
            {
                SSL_free(ssl);
                Close(client);
                return;
            }
        }
        Request request;
        if (ReadRequest(client, ssl, request))
        {
            m_Requests++;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Last = request;
            }
            Connection connection(client, ssl, *this);
            // The query is left out of the lookup but stays in request.path: "/a?b=1" finds the
            // route "/a". Without a '?' the whole path is used.
            const std::string path = request.path.substr(0, request.path.find('?'));
            auto route = m_Routes.find(path);
            if (route != m_Routes.end())
                route->second(request, connection);
            else
                connection.Respond(404, "Not Found", "no route");
        }
        if (ssl != nullptr)
        {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        // SSL_free leaves the descriptor open, as SSL_set_fd does not hand over its ownership.
        Close(client);
    }

    void Close(int client)
    {
        // Removing and closing under one lock keeps Stop from shutting down a number the system
        // has already given to another socket.
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (size_t i = 0; i < m_OpenSockets.size(); i++)
            if (m_OpenSockets[i] == client)
                m_OpenSockets.erase(m_OpenSockets.begin() + static_cast<long>(i));
        close(client);
    }

    // Reads until the blank line and the announced body are in; false if the peer closes or fails
    // first. For "POST /a HTTP/1.1", "Content-Length: 5" and the body "hello", headerEnd is 35 and
    // reading stops at 35 + 4 + 5 = 44 bytes.
    static bool ReadRequest(int client, SSL* ssl, Request& request)
    {
        std::string text;
        char buffer[4096];
        size_t headerEnd = std::string::npos;
        size_t bodyLength = 0;
        while (true)
        {
            if (headerEnd != std::string::npos && text.size() >= headerEnd + 4 + bodyLength)
                break;
            const ssize_t got = ssl != nullptr ? SSL_read(ssl, buffer, sizeof(buffer)) : recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            text.append(buffer, static_cast<size_t>(got));
            if (headerEnd == std::string::npos && (headerEnd = text.find("\r\n\r\n")) != std::string::npos)
            {
                // Keeps the last header's line end, which Header needs to find where that value
                // stops.
                request.headerText = text.substr(0, headerEnd + 2);
                bool found = false;
                const std::string length = request.Header("Content-Length", &found);
                bodyLength = found ? static_cast<size_t>(strtoul(length.c_str(), nullptr, 10)) : 0;
            }
        }
        const size_t space = text.find(' ');
        request.method = text.substr(0, space);
        request.path = text.substr(space + 1, text.find(' ', space + 1) - space - 1);
        // Without a Content-Length the body is empty, and bytes beyond the announced length are
        // dropped.
        request.body = text.substr(headerEnd + 4, bodyLength);
        return true;
    }

    std::map<std::string, Route> m_Routes;
    SSL_CTX* m_Context = nullptr;
    int m_Listen = -1;
    int m_Port = 0;
    std::atomic<bool> m_Running{false};
    std::atomic<int> m_Requests{0};
    std::thread m_AcceptThread;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    // Finished threads stay here until Stop joins them.
    std::vector<std::thread> m_Threads;
    std::vector<int> m_OpenSockets;
    Request m_Last;
};
