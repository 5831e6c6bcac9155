// The player's spelling of the counted pointer's header: CQvRefPtr lives with the reference
// counting it holds, in qvbase, so that the kit and the player share one.
#pragma once

#include "qvbase/qvrefptr.h"
