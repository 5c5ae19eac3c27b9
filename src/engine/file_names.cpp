#include "file_names.h"

#include <cstring>

bool AppendToPath(char* path, const char* part) {
    size_t used = strlen(path);
    size_t add = strlen(part);
    // The 1 is room for the closing NUL, which the copy brings along.
    if (used + add + 1 > FilePathSize) {
        return false;
    }
    memcpy(path + used, part, add + 1);
    return true;
}

bool SameIgnoringCase(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    // The loop stops at the shorter name's end, so "abc" against "abcd" is refused here.
    return *a == 0 && *b == 0;
}

void StartChoice(EntryChoice* choice, const char* wanted) {
    // Only the pointer is kept, so the wanted name must outlive the choice.
    choice->Wanted = wanted;
    choice->Best[0] = 0;
    choice->Exact = false;
    choice->Any = false;
}

bool WeighEntry(EntryChoice* choice, const char* entry) {
    if (strcmp(entry, choice->Wanted) == 0) {
        choice->Exact = true;
        return true;
    }
    // A name too long to keep is passed over rather than cut.
    if (SameIgnoringCase(entry, choice->Wanted) && strlen(entry) < EntryNameSize &&
        (!choice->Any || strcmp(entry, choice->Best) < 0)) {
        // Keeping the lowest name makes the result independent of listing order: for "tex", "TEX"
        // replaces "Tex".
        strcpy(choice->Best, entry);
        choice->Any = true;
    }
    return choice->Exact;
}

const char* ChosenName(const EntryChoice* choice) {
    if (choice->Exact) {
        return choice->Wanted;
    }
    return choice->Any ? choice->Best : nullptr;
}
