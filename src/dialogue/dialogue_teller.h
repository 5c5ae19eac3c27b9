// How the dialogue tells what happened to the files of a change, once the
// change has returned: the diagnostic line of each executable checked, and
// its screens for a refusal or a failure.
#pragma once

#include "change/change.h"
#include "change/plan.h"

// What a telling returns when the dialogue goes on; else it returns the exit
// code the dialogue ends with, its last screen written.
constexpr int GoOn = -1;

// Tells a file's check: an executable's key positions, then a refusal's
// screen. Every refusal ends the dialogue, except a pool file that cannot be
// opened, which is told (after a key): the dialogue goes on without it.
int TellCheck(const ChangeEntry& entry);

// Takes the plan's checks in turn, telling each, up to one that ends the
// dialogue.
int CheckPlanInDialogue(Plan* plan);

// A close of a file left unchanged failed: the run-time error report, and
// the error number as the end.
int TellFailedClose(FileId file, int error);

// Makes the change and tells what stopped it or failed in it: a failed write
// or close of an executable is told and the dialogue goes on; any other
// failure ends it.
int CommitInDialogue(Change* change);
