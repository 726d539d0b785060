// zora6-serve: the invitation played to many viewers at once over telnet, each in its own
// terminal, from one process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/option_value.h"
#include "serve/server.h"

namespace {

using namespace zora6;

// ZORA6_VERSION has to expand to a string literal, since the two are joined at compile time.
constexpr char kVersion[] = "zora6-serve " ZORA6_VERSION;

// Goes to stdout for --help and to stderr after a bad option. parseOptions stores only what was
// given, so the defaults quoted here are set elsewhere and have to be kept in step by hand, as do
// the option names. The ranges that parseOptions enforces are not listed.
constexpr char kUsage[] =
    "usage: zora6-serve [--listen ADDR:PORT]... [--max-viewers N] [--per-address N]\n"
    "                   [--negotiation-ms MS] [--join-window-ms MS] [--loops N]\n"
    "                   [--stall-seconds S] [--proxy-protocol] [--status ADDR:PORT]\n"
    "                   [--ssh ADDR:PORT]... [--state DIR] [--ssh-user NAME]\n"
    "                   [--data DIR] [--help] [--version]\n"
    "Plays the invitation to every viewer that connects (telnet HOST PORT, or netcat), each\n"
    "from its start and in its own terminal's size, colours and characters.\n"
    "  --listen ADDR:PORT   where to take connections, repeatable; [::1]:2323 for IPv6, :PORT\n"
    "                       for every address (default :2323)\n"
    "  --max-viewers N      viewers at once; the next is told the show is full (default 2000)\n"
    "  --per-address N      viewers at once from one address (default 10)\n"
    "  --negotiation-ms MS  how long a client may take to tell its terminal; then 80x24,\n"
    "                       16 colours and UTF-8 stand for what it did not tell (default 1000)\n"
    "  --join-window-ms MS  shows start at multiples of this: viewers ready within one window\n"
    "                       watch the same show (default 500)\n"
    "  --loops N            whole shows each viewer sees, 0 for no end (default 1)\n"
    "  --stall-seconds S    a viewer that takes no byte for this long is dropped (default 30)\n"
    "  --proxy-protocol     every connection starts with a PROXY header (v1 or v2, as HAProxy\n"
    "                       sends it): limits and the log see the address it gives. Without\n"
    "                       it a client that sends one is refused\n"
    "  --status ADDR:PORT   one JSON line on each connection: viewers, shows, groups, catch-ups,\n"
    "                       bytes out, uptime; :PORT is 127.0.0.1's (default: no status)\n"
    "  --ssh ADDR:PORT      also take SSH viewers there (ssh -p PORT show@HOST), repeatable\n"
    "  --state DIR          where the SSH host key is made on the first start and kept, mode\n"
    "                       0600 (default /var/lib/zora6-serve)\n"
    "  --ssh-user NAME      the one user name SSH lets in, with any password or key or none\n"
    "                       (default show)\n"
    "  --data DIR           look for zora6.cfl in DIR first (then where zora6 looks)\n"
    "SIGTERM or SIGINT: every viewer's terminal is given back, then exit 0.\n";

// Reads a plain decimal within low..high, both included. out is written only on success, so a
// refused value leaves the setting as it was.
bool number(const std::string& text, int low, int high, int& out) {
    // Nine digits reach at most 999999999, which fits a 32-bit int, so atoi cannot overflow.
    // Signs, spaces and trailing letters are refused, and leading zeros count towards the nine.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int n = std::atoi(text.c_str());
    if (n < low || n > high)
        return false;
    out = n;
    return true;
}

// help and version are only noted while parsing and acted on in main, so a bad option after --help
// still ends in the error message and exit code 2.
struct Parsed {
    ServerOptions server;
    bool help = false, version = false;
};

// Takes the arguments from left to right and stops at the first bad one, described in bad; what
// came before it is already stored in parsed. A repeated --listen or --ssh adds to its list, while
// for the other options with a value the last one wins.
bool parseOptions(int argc, char** argv, Parsed& parsed, std::string& bad) {
    ServerOptions& o = parsed.server;
    for (int i = 1; i < argc; ++i) {
        // optionValue may move i on to a value in the next argument, so the option's own place is
        // kept for the message.
        const int first = i;
        const std::string arg = argv[i];
        std::string value;
        // Set afresh for each argument. Plain flags leave valid true; numbers are checked against
        // their range, and text values only for being non-empty, so a malformed address is not
        // noticed here.
        bool missing = false, known = true, valid = true;
        if (arg == "--help" || arg == "-h")
            parsed.help = true;
        else if (arg == "--version")
            parsed.version = true;
        else if (optionValue("--listen", argc, argv, i, value, missing))
            o.listen.push_back(value), valid = !value.empty();
        else if (optionValue("--max-viewers", argc, argv, i, value, missing))
            valid = number(value, 1, 1000000, o.maxViewers);
        else if (optionValue("--per-address", argc, argv, i, value, missing))
            valid = number(value, 1, 1000000, o.perAddress);
        else if (optionValue("--negotiation-ms", argc, argv, i, value, missing))
            valid = number(value, 0, 60000, o.negotiationMs);
        else if (optionValue("--join-window-ms", argc, argv, i, value, missing))
            valid = number(value, 1, 60000, o.joinWindowMs);
        else if (optionValue("--loops", argc, argv, i, value, missing))
            valid = number(value, 0, 1000000, o.loops);
        else if (optionValue("--stall-seconds", argc, argv, i, value, missing))
            valid = number(value, 1, 86400, o.stallSeconds);
        else if (arg == "--proxy-protocol")
            o.proxyProtocol = true;
        else if (optionValue("--status", argc, argv, i, value, missing))
            o.status = value, valid = !value.empty();
        else if (optionValue("--ssh-user", argc, argv, i, value, missing))
            o.sshUser = value, valid = !value.empty();
        else if (optionValue("--ssh", argc, argv, i, value, missing))
            o.ssh.push_back(value), valid = !value.empty();
        else if (optionValue("--state", argc, argv, i, value, missing))
            o.stateDir = value, valid = !value.empty();
        else if (optionValue("--data", argc, argv, i, value, missing))
            o.dataDir = value, valid = !value.empty();
        else
            known = false;
        // For example, "--max-viewers 0" is known and has its value, but number refuses 0 as below
        // 1, so valid is false and parsing ends here.
        if (!known || missing || !valid) {
            bad = optionProblem(argv, first, i, known, missing);
            return false;
        }
    }
    return true;
}

} // namespace

// Exit code 2 means a bad command line, 0 that help or the version was printed; otherwise the code
// is whatever runServer returns.
int main(int argc, char** argv) {
    Parsed parsed;
    std::string bad;
    if (!parseOptions(argc, argv, parsed, bad)) {
        // The problem comes before the usage text, and both go to stderr, so stdout stays empty on
        // an error.
        std::fprintf(stderr, "zora6-serve: %s\n%s", bad.c_str(), kUsage);
        return 2;
    }
    // Tested before version: with both flags given, only the usage is printed.
    if (parsed.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parsed.version) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    // parsed lives until runServer returns, so the options stay valid for the server's whole run.
    return runServer(parsed.server);
}
