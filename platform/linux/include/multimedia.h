// The multimedia calls of the player, supplied by this project's own layer.
#pragma once

#include "acm.h"
#include "mci.h"
#include "mmio.h"
#include "sleep.h"
#include "wave_format.h"
#include "win_types.h"
