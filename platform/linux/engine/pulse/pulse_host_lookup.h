// The addresses of a sound server named by its host, looked up on a thread of its own: a
// resolver that does not answer holds a lookup for as long as its own time-outs and retries
// allow, half a minute and more, where an open must end within its deadline.
#pragma once

#include <netdb.h>

#include <memory>
#include <string>

#include "open_interrupt.h"
#include "output_result.h"
#include "time_source.h"

struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// getaddrinfo's form; tests put a resolver of their own in its place.
using Resolver = int (*)(const char* host, const char* port, const addrinfo* hints,
                         addrinfo** found);

// The stream addresses of `host` at `port`, none when the name has none: at once for an
// address in digits, and otherwise within kOpenDeadline on `time`. Fails, saying why, when no
// answer comes by then or `interrupt` cuts the wait short.
OutputResult<AddressList> LookUpHost(const std::string& host, const std::string& port,
                                     TimeSource& time, OpenInterrupt& interrupt,
                                     Resolver resolve = ::getaddrinfo);
