/*
 * Builds and recognises file names in fixed buffers, working on strings alone. A directory search
 * starts a choice, weighs listed entries one at a time and then asks for the chosen name, with the
 * state held in the caller's EntryChoice. The temporary and backup suffixes come in pairs, one
 * function writing a suffix and another reading it back, so a change to either format must be made
 * on both sides.
 */
#include "files/file_names.h"

#include <cstring>

bool AppendToPath(char* path, const char* part) {
    size_t used = strlen(path);
    size_t add = strlen(part);
    // The 1 is for the terminating NUL, which the copy below brings along from the part.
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
    // Both must have ended, or a name would equal a longer one that it begins.
    return *a == 0 && *b == 0;
}

void StartChoice(EntryChoice* choice, const char* wanted) {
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
        strcpy(choice->Best, entry);
        choice->Any = true;
    }
    return choice->Exact;
}

const char* ChosenName(const EntryChoice* choice) {
    if (choice->Exact) {
        // The result points at the caller's string or into the choice itself, so both must outlive
        // its use.
        return choice->Wanted;
    }
    return choice->Any ? choice->Best : nullptr;
}

namespace {

// What follows `name` at the start of `entry`; null when `entry` does not
// start with it.
const char* AfterName(const char* entry, const char* name, bool ignoreCase) {
    size_t length = strlen(name);
    if (strncmp(entry, name, length) != 0) {
        // An entry shorter than the name is refused here, since the copy below reads length bytes
        // of it.
        if (!ignoreCase || strlen(entry) < length) {
            return nullptr;
        }
        char head[EntryNameSize];
        if (length >= sizeof head) {
            return nullptr;
        }
        memcpy(head, entry, length);
        head[length] = 0;
        if (!SameIgnoringCase(head, name)) {
            return nullptr;
        }
    }
    return entry + length;
}

}  // namespace

int TemporaryIndexOf(const char* entry, const char* name, bool ignoreCase) {
    const char* p = AfterName(entry, name, ignoreCase);
    if (p == nullptr || p[0] != '.' || p[1] != '~' ||
        (p[2] != 't' && !(ignoreCase && p[2] == 'T'))) {
        return -1;
    }
    p += 3;
    if (p[0] == '~') {
        return p[1] == 0 ? 0 : -1;
    }
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9' || p[2] != '~' || p[3] != 0) {
        return -1;
    }
    const int index = (p[0] - '0') * 10 + (p[1] - '0');
    // The digits 00 are refused because index 0 is spelled without digits; .~t07~ gives 7.
    return index > 0 ? index : -1;
}

bool AppendTemporarySuffix(char* path, int index) {
    char suffix[] = ".~t00~";
    if (index == 0) {
        return AppendToPath(path, ".~t~");
    }
    suffix[3] = static_cast<char>('0' + index / 10);
    suffix[4] = static_cast<char>('0' + index % 10);
    return AppendToPath(path, suffix);
}

uint32_t BackupNumberOf(const char* entry, const char* name, bool ignoreCase) {
    const char* p = AfterName(entry, name, ignoreCase);
    if (p == nullptr) {
        return 0;
    }
    // Refusing a leading 0 leaves each number one spelling.
    if (p[0] != '.' || p[1] != '~' || p[2] < '1' || p[2] > '9') {
        return 0;
    }
    p += 2;
    uint64_t number = 0;
    while (*p >= '0' && *p <= '9') {
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so a long run of digits cannot wrap the 64-bit value;
        // 4294967296 gives 0.
        if (number > BackupNumberMax) {
            return 0;
        }
        p++;
    }
    return p[0] == '~' && p[1] == 0 ? static_cast<uint32_t>(number) : 0;
}

bool AppendBackupSuffix(char* path, uint32_t number) {
    char suffix[16];
    char digits[10];
    int n = 0;
    // Digits come out lowest first, 120 as 0, 2, 1, and are reversed below.
    do {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0 && n < 10);
    int at = 0;
    suffix[at++] = '.';
    suffix[at++] = '~';
    while (n > 0) {
        suffix[at++] = digits[--n];
    }
    suffix[at++] = '~';
    suffix[at] = 0;
    return AppendToPath(path, suffix);
}

const char* LastPathPart(const char* path, bool backslash) {
    const char* part = path;
    for (const char* p = path; *p != 0; p++) {
        if (*p == '/' || (backslash && *p == '\\')) {
            // A path ending in a separator yields an empty part.
            part = p + 1;
        }
    }
    return part;
}
