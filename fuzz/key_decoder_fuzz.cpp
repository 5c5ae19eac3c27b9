// The key decoder over arbitrary input bytes, split by pauses at arbitrary
// points. Input: a flags byte (bit 0: input from a terminal), a count c of
// pause bytes, c bytes whose bits say, one per read that waits with a time
// limit, whether no byte comes within the wait, then the input bytes.
#include <string>
#include <vector>

#include "console/console_port.h"
#include "console/key_decoder.h"
#include "fuzz_support.h"

namespace {

// Known sequences and the PC scan codes they must give, spelled here apart
// from the decoder's own tables.
struct KnownKey {
    const char* Sequence;
    uint8_t Code;
};

constexpr KnownKey KnownKeys[] = {
    {"\x1b[A", 72},      {"\x1b[B", 80},     {"\x1b[C", 77},     {"\x1b[D", 75},
    {"\x1b[H", 71},      {"\x1b[F", 79},     {"\x1bOA", 72},     {"\x1bOB", 80},
    {"\x1bOC", 77},      {"\x1bOD", 75},     {"\x1bOH", 71},     {"\x1bOF", 79},
    {"\x1bOP", 59},      {"\x1bOQ", 60},     {"\x1bOR", 61},     {"\x1bOS", 62},
    {"\x1b[1~", 71},     {"\x1b[2~", 82},    {"\x1b[3~", 83},    {"\x1b[4~", 79},
    {"\x1b[5~", 73},     {"\x1b[6~", 81},    {"\x1b[7~", 71},    {"\x1b[8~", 79},
    {"\x1b[11~", 59},    {"\x1b[12~", 60},   {"\x1b[13~", 61},   {"\x1b[14~", 62},
    {"\x1b[15~", 63},    {"\x1b[17~", 64},   {"\x1b[18~", 65},   {"\x1b[19~", 66},
    {"\x1b[20~", 67},    {"\x1b[21~", 68},   {"\x1b[23~", 133},  {"\x1b[24~", 134},
    {"\x1b[[A", 59},     {"\x1b[[B", 60},    {"\x1b[[C", 61},    {"\x1b[[D", 62},
    {"\x1b[[E", 63},     {"\x1b[Z", 15},     {"\x1b[1;5A", 141}, {"\x1b[1;3B", 160},
    {"\x1b[1;2P", 84},   {"\x1b[15;5~", 98}, {"\x1bO2P", 84},    {"\x1bO1;2P", 84},
    {"\x1bO5S", 97},     {"\x1b[8$", 79},    {"\x1b[7$", 71},    {"\x1b[23$", 135},
    {"\x1b[11^", 94},    {"\x1b[2@", 146},   {"\x1b[a", 72},     {"\x1bOd", 115},
    {"\033d", 32},       {"\033D", 32},      {"\x1bp", 25},      {"\x1bq", 16},
    {"\0331", 120},      {"\0330", 129},     {"\x1b\t", 165},    {"\x1b\x1b[A", 152},
    {"\x1b\x1bOP", 104},
};

// Codes a sequence may give: the PC's codes of the cursor, editing and
// function keys, alone and with Shift, Ctrl or Alt; of Alt with a printable
// key; and the code of an unknown key.
bool SequenceCode(uint8_t code) {
    static const uint8_t Ranges[][2] = {
        {1, 1},     {15, 27},   {30, 41},   {43, 53},   {59, 68},   {71, 73},
        {75, 77},   {79, 113},  {115, 141}, {143, 143}, {145, 148}, {151, 153},
        {155, 155}, {157, 157}, {159, 163}, {165, 165},
    };
    for (const auto& r : Ranges) {
        if (code >= r[0] && code <= r[1]) {
            return true;
        }
    }
    return false;
}

bool Printable(uint8_t b) {
    return b >= 0x20 && b <= 0x7E;
}

// The input as the console port would deliver it.
struct Stream {
    const uint8_t* Bytes;
    size_t Size;
    size_t Pos;
    const uint8_t* Pauses;
    size_t PauseBits;
    size_t PauseUsed;
    // Within the key being decoded:
    bool Paused;   // a read got no byte within its wait
    bool Stopped;  // a read was answered by a pause or the end
    bool ReadAfterStop;
};

Stream In;

int ReadFromStream(int timeoutMs) {
    if (In.Stopped) {
        In.ReadAfterStop = true;
    }
    if (timeoutMs >= 0 && In.PauseUsed < In.PauseBits) {
        size_t bit = In.PauseUsed++;
        if (In.Pauses[bit / 8] & (1u << (bit % 8))) {
            In.Paused = true;
            In.Stopped = true;
            return ReadTimedOut;
        }
    }
    if (In.Pos >= In.Size) {
        In.Stopped = true;
        return ReadEnded;
    }
    return In.Bytes[In.Pos++];
}

struct Decoded {
    KeyPress Key;
    size_t Start;  // offset of its first byte
    size_t Length;
    bool Paused;
};

std::string Describe(const Decoded& d) {
    char text[96];
    std::snprintf(text, sizeof text, "key at %zu (%zu bytes): %s %u%s", d.Start, d.Length,
                  d.Key.Extended ? "extended" : "plain", d.Key.Code, d.Paused ? ", paused" : "");
    return text;
}

size_t HandedBackBytes(const ByteSource& source) {
    size_t n = 0;
    for (int k = 0; k < source.HandedBackCount; k++) {
        n += source.HandedBack[k] != ReadTimedOut;
    }
    return n;
}

// Decodes the whole input; checks on the way what every key must satisfy.
std::vector<Decoded> DecodeAll(const uint8_t* bytes, size_t size, bool terminal,
                               const uint8_t* pauses, size_t pauseBits) {
    In = Stream{bytes, size, 0, pauses, pauseBits, 0, false, false, false};
    ByteSource source = {ReadFromStream, {}, 0};
    std::vector<Decoded> keys;
    for (;;) {
        // Bytes read and handed back are those just before the read position,
        // to be read again in their order; a pause may be handed back with them.
        FUZZ_CHECK(source.HandedBackCount >= 0 && source.HandedBackCount <= MaxHandedBack,
                   "%d bytes handed back", source.HandedBackCount);
        bool pauseHandedBack = false;
        size_t start = In.Pos - HandedBackBytes(source);
        size_t at = start;
        for (int k = source.HandedBackCount - 1; k >= 0; k--) {
            int item = source.HandedBack[k];
            if (item == ReadTimedOut) {
                pauseHandedBack = true;
                continue;
            }
            FUZZ_CHECK(item == bytes[at], "byte handed back at %zu is %d, the input holds %d", at,
                       item, bytes[at]);
            at++;
        }
        FUZZ_CHECK(keys.size() <= size, "%zu keys from %zu bytes", keys.size(), size);

        In.Stopped = In.ReadAfterStop = false;
        In.Paused = pauseHandedBack;
        KeyPress key = {false, 0xEE};
        bool got = DecodeKey(&source, terminal, &key);
        FUZZ_CHECK(!In.ReadAfterStop, "read on after a pause or the end, at offset %zu", start);
        size_t next = In.Pos - HandedBackBytes(source);
        if (!got) {
            FUZZ_CHECK(next == size && HandedBackBytes(source) == 0,
                       "end of input reported with %zu of %zu bytes consumed", next, size);
            In.Stopped = false;
            KeyPress after;
            FUZZ_CHECK(!DecodeKey(&source, terminal, &after), "a key after the end of input");
            return keys;
        }
        FUZZ_CHECK(next > start, "a key that consumed no byte, at offset %zu", start);
        keys.push_back({key, start, next - start, In.Paused});
    }
}

// What every key must be, given the bytes it was made of.
void CheckKey(const Decoded& d, const uint8_t* bytes, size_t size, bool terminal) {
    const uint8_t* at = bytes + d.Start;
    uint8_t first = at[0];
    if (first != 0 && first != 27) {
        FUZZ_CHECK(!d.Key.Extended && d.Key.Code == first && d.Length == 1, "byte %u gave %s",
                   first, Describe(d).c_str());
        return;
    }
    if (first == 0) {
        if (terminal) {
            FUZZ_CHECK(d.Key.Extended && d.Key.Code == NulKeyCode && d.Length == 1,
                       "NUL on a terminal gave %s", Describe(d).c_str());
        } else {
            FUZZ_CHECK(d.Key.Extended && d.Length == 2 && d.Key.Code == at[1],
                       "NUL from a pipe gave %s", Describe(d).c_str());
        }
        return;
    }
    // ESC: either a lone escape key or one extended key: a sequence, or Alt
    // with a printable key, Tab or a sequence.
    if (!d.Key.Extended) {
        FUZZ_CHECK(d.Key.Code == 27 && d.Length == 1, "ESC gave %s", Describe(d).c_str());
    } else {
        uint8_t second = at[1];
        FUZZ_CHECK(d.Length >= 2 && (Printable(second) || second == '\t' || second == 27),
                   "ESC gave %s", Describe(d).c_str());
        FUZZ_CHECK(second != 27 || (d.Length >= 3 && (at[2] == '[' || at[2] == 'O')),
                   "ESC ESC gave %s", Describe(d).c_str());
        FUZZ_CHECK(SequenceCode(d.Key.Code), "a sequence gave the stray code: %s",
                   Describe(d).c_str());
        if (second != '[' && second != 'O' && second != 27) {
            FUZZ_CHECK(d.Length == 2, "Alt with byte %u gave %s", second, Describe(d).c_str());
        }
    }
    if (d.Paused) {
        return;
    }
    // Without a pause: ESC before a printable byte or Tab, or before ESC and a
    // sequence, starts an extended key; before anything else it is the
    // escape key. (ESC at the end gives no key at all.)
    uint8_t second = at[1];
    bool extended = Printable(second) || second == '\t';
    if (second == 27) {
        extended = d.Start + 2 < size && (at[2] == '[' || at[2] == 'O');
    }
    FUZZ_CHECK(d.Key.Extended == extended, "ESC followed by %u gave %s", second,
               Describe(d).c_str());
    for (const KnownKey& k : KnownKeys) {
        size_t n = std::strlen(k.Sequence);
        if (d.Start + n <= size && std::memcmp(at, k.Sequence, n) == 0) {
            FUZZ_CHECK(d.Key.Extended && d.Key.Code == k.Code && d.Length == n,
                       "sequence ESC %s gave %s, expected extended %u", k.Sequence + 1,
                       Describe(d).c_str(), k.Code);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    bool terminal = data[0] & 1;
    size_t pauseBytes = std::min<size_t>(data[1], size - 2);
    const uint8_t* pauses = data + 2;
    const uint8_t* bytes = pauses + pauseBytes;
    size_t count = size - 2 - pauseBytes;

    std::vector<Decoded> paused = DecodeAll(bytes, count, terminal, pauses, pauseBytes * 8);
    std::vector<Decoded> plain = DecodeAll(bytes, count, terminal, nullptr, 0);

    // The key that starts at each offset without pauses, if one does.
    std::vector<const Decoded*> plainAt(count, nullptr);
    for (const Decoded& d : plain) {
        FUZZ_CHECK(!d.Paused, "a pause with none in the input: %s", Describe(d).c_str());
        CheckKey(d, bytes, count, terminal);
        plainAt[d.Start] = &d;
    }
    // A key that no pause cut into is the same key whichever pauses came
    // before it.
    for (const Decoded& d : paused) {
        CheckKey(d, bytes, count, terminal);
        if (!d.Paused && plainAt[d.Start] != nullptr) {
            const Decoded& p = *plainAt[d.Start];
            FUZZ_CHECK(p.Key.Extended == d.Key.Extended && p.Key.Code == d.Key.Code &&
                           p.Length == d.Length,
                       "with pauses %s, without %s", Describe(d).c_str(), Describe(p).c_str());
        }
    }
    return 0;
}
