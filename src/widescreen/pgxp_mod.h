// A mod's PGXP request (pgxp_mod_request), taken by the session arming at start-up.
#pragma once
#include "widescreen/pgxp.h"
