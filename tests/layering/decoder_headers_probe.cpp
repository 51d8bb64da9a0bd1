// Built with the rest: the headers through which the device and the face meet the decoding
// bring no decoder library's header with them, which only each decoder module's own source
// includes.
#include "format_table.h"
#include "mci_interpreter.h"
#include "wave_decoder.h"
#include "wave_device.h"

#if defined(SNDFILE_1) || defined(MPG123_API_VERSION) || defined(LIBAVCODEC_VERSION_MAJOR) || \
    defined(LIBAVUTIL_VERSION_MAJOR)
#error "a decoder library's header is seen beyond the module that decodes with it"
#endif
