#include "file_kinds/dir_field.h"

#include "words/words.h"

namespace {

// Whether the text begins with a drive: a letter and a colon.
bool StartsWithDrive(const uint8_t* dir) {
    uint8_t letter = UpCase(dir[1]);
    return TextLength(dir) >= 2 && letter >= 'A' && letter <= 'Z' && dir[2] == ':';
}

}  // namespace

// A field's length byte may claim more than the field holds; only the 65
// characters inside it are ever shown or compared.
int TextLength(const uint8_t* dir) {
    return dir[0] > DirMaxLength ? DirMaxLength : dir[0];
}

void ZeroField(EditString* dir) {
    for (int i = 0; i < DirFieldSize; i++) {
        dir->Bytes[i] = 0;
    }
}

EntryResult NormaliseEntry(EditString* dir) {
    int n = dir->Bytes[0];
    while (n > 0 && dir->Bytes[n] == ' ') {
        n--;
    }
    if (n == 0) {
        dir->Bytes[0] = 0;
        return EntryResult::Empty;
    }
    for (int i = 1; i <= n; i++) {
        if (IsControlByte(dir->Bytes[i])) {
            ZeroField(dir);
            return EntryResult::ControlKeys;
        }
    }
    if (n > MaxEntryLength) {
        ZeroField(dir);
        return EntryResult::TooLong;
    }
    for (int i = 1; i <= n; i++) {
        dir->Bytes[i] = UpCase(dir->Bytes[i]);
    }
    if (dir->Bytes[n] != ':' && dir->Bytes[n] != '\\') {
        n++;
        dir->Bytes[n] = '\\';
    }
    dir->Bytes[0] = static_cast<uint8_t>(n);
    return EntryResult::Accepted;
}

bool SameLengthAndText(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && SameText(a, b);
}

bool SameText(const uint8_t* a, const uint8_t* b) {
    int n = TextLength(a);
    if (n != TextLength(b)) {
        return false;
    }
    for (int i = 1; i <= n; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool MoveToDrive(const uint8_t* field, uint8_t drive, DirString* moved) {
    for (int i = 0; i < DirFieldSize; i++) {
        moved->Bytes[i] = 0;
    }
    int n = TextLength(field);
    for (int i = 0; i <= n; i++) {
        moved->Bytes[i] = field[i];
    }
    if (!StartsWithDrive(moved->Bytes)) {
        return false;
    }
    moved->Bytes[1] = drive;
    return true;
}
