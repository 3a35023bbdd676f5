#pragma once
// A private network for one test: a "PC" namespace and one LAN segment namespace per PC address,
// joined by veth pairs, with simulated modules (netvia-sim) on the segments. Everything is made by
// tools/lab/netvia-lab under unique names and removed when the Lab is destroyed.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace netvia::test {

class Lab
{
public:
    // One segment per PC address ("192.168.10.1/24"): the PC gets that address on its end of the
    // segment's veth pair; the segment side gets the last usable address of the network, a route
    // for 255.255.255.255 and loopback up. The PC has loopback up and no other route.
    explicit Lab(std::vector<std::string> pcCidrs);
    ~Lab();
    Lab(const Lab &) = delete;
    Lab &operator=(const Lab &) = delete;

    // Moves the calling thread into the PC namespace (sockets it opens and interface lists it
    // reads are the PC's from then on). The destructor moves it back.
    void EnterPc();

    // Runs a shell command in the PC namespace and returns its exit status.
    int RunInPc(const std::string &command) const;

    // An extra address ("10.1.2.3/24") on the segment side of segment's link.
    void AddAddress(int segment, const std::string &cidr) const;

    // Starts netvia-sim on a segment with these options (see netvia-sim --help); the module
    // addresses it emulates are added to the segment side first (up to 256 of them), and the call
    // returns once the simulator listens. Every simulator logs what it receives. Returns its id.
    int StartSim(int segment, const std::vector<std::string> &args);
    // The same in the PC namespace (it hears what the PC sends, the loopback included).
    int StartSimOnPc(const std::vector<std::string> &args);
    // Stops a simulator (SIGTERM, then waits for it).
    void StopSim(int id);

    // The simulator's log: one line per datagram it received,
    // "<seconds.micros> <source ip>:<port> <destination ip> <payload hex, uppercase>".
    std::vector<std::string> LogLines(int id) const;
    // Waits until a line of the log holds needle (as text, or as the hex of its bytes).
    bool WaitForLog(int id, std::string_view needle,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Path of the simulator's own report of what it sent: one line per "SETUP" it received,
    // written once answered (0 replies when none of its modules took it),
    // "<replies sent> <first send seconds.micros> <last send seconds.micros>".
    std::string SentLogPath(int id) const;

    const std::string &PcNamespace() const { return m_pc; }
    std::string SegmentNamespace(int segment) const;
    // Directory for this lab's files (logs); removed with the lab.
    const std::string &Directory() const { return m_dir; }

private:
    struct Sim
    {
        int pid = -1;
        std::string log;
        std::string sentLog;
    };
    int Spawn(const std::string &ns, const std::vector<std::string> &args);

    std::string m_name;
    std::string m_pc;
    std::string m_dir;
    std::size_t m_segments = 0;
    std::vector<Sim> m_sims;
    int m_originalNs = -1;
};

// Where the built simulator and lab script are (set at build time).
std::string SimulatorPath();
std::string LabScriptPath();

} // namespace netvia::test
