/*
 * Builds the rack with ip commands run through a shell, and deletes its namespaces again at the
 * end. The constructor works in order, server and bridge first, then addresses, then clients,
 * because each client's port joins a bridge that must already exist. It returns at the first
 * command that fails, and run() leaves the reason in m_error, so a caller checks error() before it
 * uses the rack.
 */
#include "RackNetwork.h"

#include "support/Netns.h"

namespace vantrell::bench {

RackNetwork::RackNetwork(std::string prefix, int clients,
                         const std::vector<std::string>& serverAddresses)
    : m_prefix(std::move(prefix)), m_clients(clients) {
    // Leftovers of an interrupted run with the same prefix go first.
    test::runCommand("for ns in $(ip netns list | awk '{print $1}' | grep '^" + m_prefix +
                         "'); do ip netns del $ns; done",
                     60);
    std::string server = serverNamespace();
    if (!run("ip netns add " + server) || !run("ip -n " + server + " link set lo up") ||
        !run("ip -n " + server + " link add br0 type bridge") ||
        !run("ip -n " + server + " link set br0 up")) {
        return;
    }
    for (const std::string& address : serverAddresses) {
        if (!run("ip -n " + server + " addr add " + address + "/24 dev br0")) {
            return;
        }
    }
    for (int client = 0; client < clients; ++client) {
        std::string ns = clientNamespace(client);
        std::string port = "p" + std::to_string(client);
        // One chain per client: the veth pair is made from the server's side with its far end
        // placed straight in the client's namespace, so no interface appears in the host's own.
        if (!run("ip netns add " + ns + " && ip -n " + ns + " link set lo up && ip -n " + server +
                 " link add " + port + " type veth peer name eth0 netns " + ns + " && ip -n " +
                 server + " link set " + port + " master br0 up && ip -n " + ns +
                 " link set eth0 up && ip netns exec " + ns +
                 " sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.eth0.rp_filter=0")) {
            return;
        }
    }
}

RackNetwork::~RackNetwork() {
    // Goes through all clients even when the constructor stopped early; deleting a namespace that
    // was never made just fails quietly.
    for (int client = 0; client < m_clients; ++client) {
        test::runCommand("ip netns del " + clientNamespace(client) + " 2>/dev/null", 20);
    }
    test::runCommand("ip netns del " + serverNamespace() + " 2>/dev/null", 20);
}

bool RackNetwork::run(const std::string& command) {
    test::CommandResult result = test::runCommand(command + " 2>&1", 30);
    if (result.exitStatus != 0) {
        m_error = command + ": " + result.output;
        return false;
    }
    return true;
}

bool RackNetwork::addClientAddress(int client, const std::string& address) {
    return run("ip -n " + clientNamespace(client) + " addr add " + address + "/24 dev eth0");
}

std::string RackNetwork::inClient(int client) const {
    return "nsenter --net=/run/netns/" + clientNamespace(client) + " ";
}

}  // namespace vantrell::bench
