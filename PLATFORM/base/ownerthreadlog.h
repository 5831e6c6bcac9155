// Routes the owner-thread rule's reports (threadcheck::OwnerThread, release builds) into the
// player's log at ERROR level instead of standard error. Called at the player's start-up: when
// its log starts and when the platform's thread manager initialises. Idempotent; any thread.
#pragma once

void InstallPlayerOwnerThreadSink();
