#pragma once

#include <string>
#include <vector>

namespace vantrell::bench {

// A server namespace with a bridge, and one namespace per client joined to the bridge by a veth
// pair, as a rack of routers on one switch. Every namespace's name starts with the prefix. The
// server side holds the given addresses on the bridge (the first one is its primary); a client
// gets its address later, once BOOTP gave it one. Everything made is removed on destruction.
class RackNetwork {
public:
    RackNetwork(std::string prefix, int clients, const std::vector<std::string>& serverAddresses);
    ~RackNetwork();
    RackNetwork(const RackNetwork&) = delete;
    RackNetwork& operator=(const RackNetwork&) = delete;

    // Empty when every namespace stands, else what failed.
    const std::string& error() const { return m_error; }

    std::string serverNamespace() const { return m_prefix + "s"; }
    std::string clientNamespace(int client) const {
        return m_prefix + "c" + std::to_string(client);
    }
    // The client's side of its veth pair, inside its namespace.
    static std::string clientInterface() { return "eth0"; }

    // Gives the client an address with /24.
    bool addClientAddress(int client, const std::string& address);
    // The shell words that run a command inside the client's namespace.
    std::string inClient(int client) const;

private:
    bool run(const std::string& command);

    std::string m_prefix;
    int m_clients;
    std::string m_error;
};

}  // namespace vantrell::bench
