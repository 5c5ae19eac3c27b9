// --find: walks folder trees and tells every distribution in them.
#pragma once

struct FindOptions {
    // Symbolic links to folders are entered (never in a loop); else none is.
    bool FollowLinks;
    // Only the folders, each ended by a NUL, for xargs -0.
    bool NulEnded;
};

// Walks each of the `count` folders `roots` (relative ones from the current
// directory) and tells each folder that holds tex.exe and initex.exe, as
// their names are looked up, with its four files' settings. A folder that
// cannot be read is told on standard error and the walk goes on. 0 when
// one was found and every folder could be read, else 9.
int FindDistributions(char** roots, int count, const FindOptions& options);
