/*
 * Turns a server's numeric error code into words for a message, through a fixed table that covers
 * more codes than the Error enum names.
 */
#include "pulse_wire.h"

#include <iterator>

namespace pulse_wire {

// Any code gets an answer, including one from a server that knows more errors than the table. The
// table has 27 entries, 0 to 26, so 17 gives "Incompatible protocol version", while 27 and above
// get the same words as entry 20. An entry added or removed in the middle would shift the words of
// all codes after it.
std::string ErrorWords(std::uint32_t code) {
    // Indexed by the code.
    static const char* const kWords[] = {"OK",
                                         "Access denied",
                                         "Unknown command",
                                         "Invalid argument",
                                         "Entity exists",
                                         "No such entity",
                                         "Connection refused",
                                         "Protocol error",
                                         "Timeout",
                                         "No authentication key",
                                         "Internal error",
                                         "Connection terminated",
                                         "Entity killed",
                                         "Invalid server",
                                         "Module initialization failed",
                                         "Bad state",
                                         "No data",
                                         "Incompatible protocol version",
                                         "Too large",
                                         "Not supported",
                                         "Unknown error code",
                                         "No such extension",
                                         "Obsolete functionality",
                                         "Missing implementation",
                                         "Client forked",
                                         "Input/Output error",
                                         "Device or resource busy"};
    // The code is unsigned, so this one comparison guards both ends of the table.
    return code < std::size(kWords) ? kWords[code] : "Unknown error code";
}

}  // namespace pulse_wire
