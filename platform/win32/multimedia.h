// The multimedia calls of the player, as the system itself declares them.
#pragma once

// The player needs the multimedia and compression headers only, and calls std::min and
// std::max, which the system's min and max macros would break.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// The order matters: each header uses the types of the ones before it.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
// clang-format on

// The player sets cbStruct to these sizes; a header packed differently would make the
// compression manager reject every call.
static_assert(sizeof(ACMFORMATTAGDETAILSA) == 72, "ACMFORMATTAGDETAILSA is 72 bytes on 32-bit");
static_assert(sizeof(ACMFORMATDETAILSA) == 152, "ACMFORMATDETAILSA is 152 bytes on 32-bit");
