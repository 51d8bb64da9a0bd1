// A source of the layer under test, as its own sources are compiled: it includes the one
// header that its build names, and compiles only where that header is in the layer's sight.
#include PROBE_HEADER
