// How the dialogue tells what happened to the files of a change, once the
// change has returned: the diagnostic line of each executable checked, and
// its screens for a refusal or a failure.
#pragma once

#include "../engine/change.h"

// What a telling returns when the dialogue goes on; else it returns the exit
// code the dialogue ends with, its last screen written.
constexpr int GoOn = -1;

// Checks `file` as the next file of `change` and tells it: an executable's
// key positions, then a refusal's screen. Every refusal ends the dialogue,
// except a pool file that cannot be opened, which is told (after a key):
// the dialogue goes on without it.
int CheckInDialogue(Change* change, FileId file);

// Makes the change and tells what stopped it or failed in it: a failed write
// or close of an executable is told and the dialogue goes on; any other
// failure ends it.
int CommitInDialogue(Change* change);
