// Reads the input as the start of a connection behind a load balancer: a PROXY header of
// either version, whole or cut at every length.
#include <cstddef>
#include <cstdint>

#include "serve/proxy_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zora6;
    const ProxyHeader whole = parseProxyHeader(data, size);
    if (whole.status == ProxyStatus::Done &&
        (whole.consumed == 0 || whole.consumed > size || whole.consumed > kMaxProxyHeader))
        __builtin_trap();
    if (whole.address.size() > 46) // INET6_ADDRSTRLEN
        __builtin_trap();
    // Any shorter piece of a whole header is NeedMore, never Done or Invalid.
    if (whole.status == ProxyStatus::Done)
        for (std::size_t cut = 1; cut < whole.consumed; ++cut)
            if (parseProxyHeader(data, cut).status != ProxyStatus::NeedMore)
                __builtin_trap();
    looksLikeProxyHeader(data, size);
    return 0;
}
