// The normalisation of a typed directory over arbitrary lines. Input: the
// edit buffer as ReadLine leaves it, the length byte first, then the
// characters; the rest of the buffer is zero.
#include <algorithm>

#include "dialogue/directory_command.h"
#include "fuzz_support.h"

namespace {

bool IsLower(uint8_t c) {
    return c >= 'a' && c <= 'z';
}

uint8_t Upper(uint8_t c) {
    return IsLower(c) ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EditString typed = {};
    std::memcpy(typed.Bytes, data, std::min<size_t>(size, EditBufferSize));
    EditString dir = typed;
    EntryResult result = NormaliseEntry(&dir);

    // The typed text without its trailing blanks.
    int n = typed.Bytes[0];
    while (n > 0 && typed.Bytes[n] == ' ') {
        n--;
    }
    bool control = false;
    for (int i = 1; i <= n; i++) {
        // C0, DEL and the C1 range: bytes a terminal acts on.
        uint8_t c = typed.Bytes[i];
        control = control || c < 32 || (c >= 127 && c < 160);
    }
    int length = dir.Bytes[0];
    switch (result) {
        case EntryResult::Empty:
            FUZZ_CHECK(n == 0, "%d characters after trimming, but the entry is empty", n);
            FUZZ_CHECK(length == 0, "an empty entry with length %d", length);
            FUZZ_CHECK(std::memcmp(dir.Bytes + 1, typed.Bytes + 1, EditBufferSize - 1) == 0,
                       "an empty entry changed the characters");
            break;
        case EntryResult::ControlKeys:
        case EntryResult::TooLong:
            if (result == EntryResult::ControlKeys) {
                FUZZ_CHECK(n > 0 && control, "refused %d characters for a control byte", n);
            } else {
                FUZZ_CHECK(n > MaxEntryLength && !control, "refused %d characters as too long%s", n,
                           control ? ", but with a control byte" : "");
            }
            for (int i = 0; i < DirFieldSize; i++) {
                FUZZ_CHECK(dir.Bytes[i] == 0, "refused entry: field byte %d is %u", i,
                           dir.Bytes[i]);
            }
            FUZZ_CHECK(std::memcmp(dir.Bytes + DirFieldSize, typed.Bytes + DirFieldSize,
                                   EditBufferSize - DirFieldSize) == 0,
                       "a refused entry changed bytes past the field");
            break;
        case EntryResult::Accepted: {
            FUZZ_CHECK(n >= 1 && n <= MaxEntryLength, "accepted %d characters", n);
            FUZZ_CHECK(!control, "accepted a line with a control byte");
            FUZZ_CHECK(length >= 1 && length <= MaxEntryLength + 1, "normalised length %d", length);
            uint8_t last = dir.Bytes[length];
            FUZZ_CHECK(last == ':' || last == '\\', "the entry ends in byte %u", last);
            for (int i = 1; i <= length; i++) {
                FUZZ_CHECK(!IsLower(dir.Bytes[i]), "lower-case %c at %d", dir.Bytes[i], i);
            }
            for (int i = 1; i <= n; i++) {
                FUZZ_CHECK(dir.Bytes[i] == Upper(typed.Bytes[i]), "character %d: typed %u, got %u",
                           i, typed.Bytes[i], dir.Bytes[i]);
            }
            // A backslash is added only where the text did not end in one or a colon.
            uint8_t typedLast = typed.Bytes[n];
            bool complete = typedLast == ':' || typedLast == '\\';
            FUZZ_CHECK(length == (complete ? n : n + 1),
                       "typed %d characters ending in %u, length %d", n, typedLast, length);
            for (int i = length + 1; i < EditBufferSize; i++) {
                FUZZ_CHECK(dir.Bytes[i] == typed.Bytes[i], "byte %d behind the text changed", i);
            }
            // Taken again, an entry that still fits comes out the same.
            if (length <= MaxEntryLength) {
                EditString again = dir;
                FUZZ_CHECK(NormaliseEntry(&again) == EntryResult::Accepted &&
                               std::memcmp(again.Bytes, dir.Bytes, EditBufferSize) == 0,
                           "normalising \"%.*s\" again changed it", length, dir.Bytes + 1);
            }
            break;
        }
        default:
            FUZZ_CHECK(false, "result %d", static_cast<int>(result));
    }
    return 0;
}
