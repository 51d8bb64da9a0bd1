// The texts of the media commands' error numbers, with the detail that this layer adds to
// them: what the device said of the last command that failed with that number.
#pragma once

#include <string>

#include "mci.h"

// The table's text for `error`, then ": " and `detail` when there is one, cut to fit `size`
// with its terminating zero; as mciGetErrorStringA otherwise.
BOOL ComposeMciErrorText(MCIERROR error, const std::string& detail, LPSTR text, UINT size);

// The detail that the process's media commands keep of their last failure, when it failed
// with `error`; empty otherwise.
std::string MciFailureDetail(MCIERROR error);
