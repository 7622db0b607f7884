// Netplay interface: the session, lobby, rollback, frame-scheduler and rewind families. This
// build has no netplay engine, so every query answers inactive and every start fails.
#pragma once
#include "savestate/netplay/lobby.h"
#include "savestate/netplay/rewind.h"
#include "savestate/netplay/rollback.h"
#include "savestate/netplay/scheduler.h"
#include "savestate/netplay/session.h"
