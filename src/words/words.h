// What the program says, each word once: the four files' names, the
// reasons why a file is not changed (the dialogue's sentence and the
// command line's phrase side by side), the system's error words, the
// errors of a typed or given directory, and the fixed phrases. The names
// and phrases that other texts are built from are string-literal macros, so
// that those texts stay whole literals.
#pragma once

#include <cstdint>

#include "console/console.h"

// The four files of a distribution, and the folder the pool files may be in.
#define TEX_EXE_NAME "tex.exe"
#define INITEX_EXE_NAME "initex.exe"
#define TEX_POOL_NAME "tex.poo"
#define NOHELP_POOL_NAME "nohelp.poo"
#define FORMATS_FOLDER "formats"

// The longest directory that may be typed or given (blanks at its end not
// counted), before it is completed with a backslash.
#define MAX_ENTRY_LENGTH 63
#define MAX_ENTRY_LENGTH_TEXT_OF(n) #n
#define MAX_ENTRY_LENGTH_TEXT(n) MAX_ENTRY_LENGTH_TEXT_OF(n)
constexpr int MaxEntryLength = MAX_ENTRY_LENGTH;

// A typed or given directory that cannot be taken: the dialogue's sentence
// and --dir's words side by side.
#define CONTROL_KEYS_DIALOGUE "No cursor or control keys allowed."
#define CONTROL_KEYS_COMMAND_LINE "no control characters allowed"
#define TOO_LONG_DIALOGUE "At most " MAX_ENTRY_LENGTH_TEXT(MAX_ENTRY_LENGTH) " characters allowed."
#define TOO_LONG_COMMAND_LINE \
    "at most " MAX_ENTRY_LENGTH_TEXT(MAX_ENTRY_LENGTH) " characters allowed"

// The system's words where a folder cannot be entered, and the line a
// dialogue's sentence ends with when it waits for a key.
#define CANNOT_ENTER_DIRECTORY PROGRAM_PREFIX "cannot enter directory "
#define NOT_A_DIRECTORY "Not a directory"
#define PRESS_ANY_KEY ". (press any key)"

// A file named as this program's temporaries beside one of the four, told
// by a run that counts their backups: a stopped run may have left it.
#define LEFT_BY_STOPPED_RUN "left by a stopped run: "
#define LEFT_BY_STOPPED_RUN_ADVICE " (remove it when no run is going on)"

// The executables are left as they are when tex.exe's directory has no
// drive letter for --drive or P to replace.
#define EXECUTABLES_UNCHANGED "executables unchanged"

enum class Reason : uint8_t;
enum class FileKind : uint8_t;

// A reason's words. The command line's Phrase (PoolPhrase for a pool file
// where it has its own) follows the file's name; for a file that cannot be
// opened and is not there, Missing and where it was looked for. With
// SystemWords the system's reason (ErrorWords) follows after ": ". The
// dialogue's sentence is Dialogue (PoolDialogue, then PoolAfter after the
// file's name, for a pool file), or where it has none of its own the
// command line's phrase.
struct ReasonWords {
    Reason Which;
    const char* Phrase;
    const char* PoolPhrase = nullptr;
    const char* Dialogue = nullptr;
    const char* PoolDialogue = nullptr;
    const char* PoolAfter = "";
    const char* Missing = nullptr;
    bool SystemWords = false;
};

const ReasonWords& WordsFor(Reason reason);
// The command line's phrase for a file of `kind`.
const char* PhraseFor(Reason reason, FileKind kind);
// The dialogue's sentence for a file of `kind`.
const char* SentenceFor(Reason reason, FileKind kind);

// The system's reason for an I/O error number, in the words POSIX systems
// use ("Permission denied"), the same on every system; null for 0.
const char* ErrorWords(int error);
// ErrorWords, or for a number without words of its own those of any other
// failure of the device.
const char* ErrorWordsOrIoError(int error);

// Words that name what is wrong inside a disk image, for a message after the
// image's or the file's name: "a qcow2 image: convert it to a raw image
// (qemu-img convert -O raw)", "the two FAT copies disagree on the file's
// chain".
enum class ImageError : uint8_t;
const char* ImageErrorWords(ImageError error);
