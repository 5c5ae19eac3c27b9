// The check of a directory given on the command line: the whole text, as a
// DOS program would have to open it.
#pragma once

// Why a text is no DOS directory; Ok when it is one.
enum class DosPathProblem {
    Ok,
    Slash,           // a '/' where DOS wants '\'
    LeadingBlank,    // blanks before the text
    InnerBlank,      // a blank inside it (blanks at its end are dropped)
    BadCharacter,    // a character DOS does not allow in a name
    NotAbsolute,     // neither X:\... nor \...
    EmptyComponent,  // two backslashes in a row
    LongComponent,   // a name longer than 8 characters, or its extension
                     // longer than 3, or more than one dot, or no name
};

struct DosPathCheck {
    DosPathProblem Problem;
    // Where the problem lies: the offending byte's index, or the start of
    // the offending component and its length.
    int At;
    int Length;
};

// Checks `text` (NUL-ended, any length) whole. Blanks at its end are not
// part of it. Control bytes are the caller's to refuse first; here they are
// BadCharacter.
DosPathCheck CheckDosPath(const char* text);
