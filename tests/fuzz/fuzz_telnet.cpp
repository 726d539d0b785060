// Feeds the input to a viewer's telnet session as a client would send it, in pieces whose
// sizes the first byte picks, then decides the viewer's terminal from what it told.
#include <cstddef>
#include <cstdint>
#include <string>

#include "serve/telnet.h"
#include "serve/viewer_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zora6;
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    TelnetSession session;
    std::string out, keys;
    startTelnet(session, out);
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t length = size - at < piece ? size - at : piece;
        out.clear();
        keys.clear();
        const TelnetInput input = readTelnet(session, data + at, length, out, keys);
        if (input.dataBytes != keys.size() || out.size() > 64 * length + 1024)
            __builtin_trap(); // replies stay in proportion to what was read
        if (input.failed)
            break;
        if (session.sub.size() > TelnetSession::kMaxSubnegotiation)
            __builtin_trap();
    }
    const TelnetTold& told = session.told;
    if (told.nameCount < 0 || told.nameCount > TelnetTold::kMaxNames)
        __builtin_trap();
    for (int i = 0; i < told.nameCount; ++i)
        if (told.names[i].size() > TelnetTold::kMaxText)
            __builtin_trap();
    for (const std::string* value : {&told.colorTerm, &told.lang, &told.lcAll, &told.lcCtype})
        if (value->size() > TelnetTold::kMaxText)
            __builtin_trap();
    const ViewerTerminal viewer = decideViewerTerminal(told, nullptr);
    if (viewer.format.columns < 1 || viewer.format.columns > kMaxTerminalSide ||
        viewer.format.rows < 1 || viewer.format.rows > kMaxTerminalSide)
        __builtin_trap();
    telnetSettled(session);
    return 0;
}
