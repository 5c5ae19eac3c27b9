// --find: walks folder trees and tells every distribution in them.
#pragma once

struct FolderPort;
struct Options;

struct FindOptions {
    // Symbolic links to folders are entered (never in a loop); else none is.
    bool FollowLinks;
    // The disk images met (files large enough, their first sector ending
    // in the boot signature) are walked too.
    bool InImages;
    // Only the folders, each ended by a NUL, for xargs -0.
    bool NulEnded;
};

// Walks each of the `count` folders `roots` (relative ones from the current
// directory), listed through `folders`, and tells each folder that holds tex.exe and initex.exe, as
// their names are looked up, with its four files' settings. A folder that
// cannot be read is told on standard error and the walk goes on. 0 when
// one was found and every folder could be read, else 9.
int FindDistributions(const Options& options, const FolderPort* folders, char** roots, int count);

// --image FILE --find: walks every FAT partition of the run's disk image
// (or `partition` alone) and tells each folder in it that holds a
// distribution, named by the words that reach it ("--image 'disk.img'
// --partition 2 -C '\TEX\BIN'"). The image's files are installed.
int FindInRunImage(const Options& options, const char* image, int partition);

// How many folders of partition `number` of the run's disk hold a
// distribution, the first of them into `first` (FolderPathSize bytes).
int CountInPartition(int number, char* first);
