#include "command_line/dos_path.h"

namespace {

// Printable ASCII that DOS takes in a file name; everything else (control
// bytes, bytes past 127, which a terminal's UTF-8 would turn into other
// characters of the DOS code page) is refused.
bool NameCharacter(char c) {
    if (c <= ' ' || c >= 127) {
        return false;
    }
    for (const char* bad = "\"*+,/:;<=>?[\\]|."; *bad != 0; bad++) {
        if (c == *bad) {
            return false;
        }
    }
    return true;
}

bool Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

DosPathCheck Found(DosPathProblem problem, int at, int length = 1) {
    return DosPathCheck{problem, at, length};
}

// A component from `start` to `end` (exclusive): NAME or NAME.EXT, 1..8
// and 0..3 name characters.
bool ShortName(const char* text, int start, int end) {
    int dot = -1;
    for (int i = start; i < end; i++) {
        if (text[i] == '.') {
            if (dot >= 0) {
                return false;
            }
            dot = i;
        }
    }
    int name = (dot < 0 ? end : dot) - start;
    int ext = dot < 0 ? 0 : end - dot - 1;
    return name >= 1 && name <= 8 && ext <= 3;
}

}  // namespace

DosPathCheck CheckDosPath(const char* text) {
    int end = 0;
    while (text[end] != 0) {
        end++;
    }
    while (end > 0 && text[end - 1] == ' ') {
        end--;
    }
    if (end > 0 && text[0] == ' ') {
        return Found(DosPathProblem::LeadingBlank, 0);
    }
    // Character by character first: a '/' or a blank says more than what
    // the path's shape would make of it.
    for (int i = 0; i < end; i++) {
        char c = text[i];
        if (c == '/') {
            return Found(DosPathProblem::Slash, i);
        }
        if (c == ' ') {
            return Found(DosPathProblem::InnerBlank, i);
        }
        const bool driveColon = i == 1 && Letter(text[0]);
        if (!NameCharacter(c) && c != '\\' && c != '.' && !driveColon) {
            return Found(DosPathProblem::BadCharacter, i);
        }
    }
    int at = 0;
    if (end >= 2 && text[1] == ':') {
        at = 2;
    }
    if (at >= end || text[at] != '\\') {
        return Found(DosPathProblem::NotAbsolute, 0, end);
    }
    at++;
    while (at < end) {
        int stop = at;
        while (stop < end && text[stop] != '\\') {
            stop++;
        }
        if (stop == at) {
            return Found(DosPathProblem::EmptyComponent, at);
        }
        if (!ShortName(text, at, stop)) {
            return Found(DosPathProblem::LongComponent, at, stop - at);
        }
        // A backslash that ends the text is the one that completes it.
        at = stop + 1;
    }
    return Found(DosPathProblem::Ok, 0, 0);
}
