// How the dialogue tells what happens to the files of a change: its
// screens for a refusal or a failure, and the diagnostic line of each
// executable checked.
#pragma once

#include "../engine/change.h"

extern const ChangeTeller DialogueTeller;
