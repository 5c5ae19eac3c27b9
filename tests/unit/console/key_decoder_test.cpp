#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "console/console_port.h"
#include "console/key_decoder.h"
#include "support/fake_console.h"
#include "support/show_bytes.h"
#include "unit/console/bios_key_codes.h"

namespace {

const std::string Esc = "\033";

// Input for the decoder: bytes, fake::Pause items (a pause longer than any
// wait) and Gap items (a pause of so many milliseconds), handed out the way
// the console port does: a pause ends only a read that has a shorter limit.
constexpr int GapBase = -1000;

std::vector<int> Gap(int ms) {
    return {GapBase - ms};
}

std::vector<int> Script;
size_t ScriptNext = 0;
std::vector<int> Timeouts;

int ScriptReadByte(int timeoutMs) {
    Timeouts.push_back(timeoutMs);
    while (ScriptNext < Script.size()) {
        int item = Script[ScriptNext++];
        if (item >= 0) {
            return item;
        }
        int gapMs = item == fake::Pause ? -1 : GapBase - item;
        bool outlasts = gapMs < 0 || gapMs >= timeoutMs;
        if (timeoutMs >= 0 && outlasts) {
            return ReadTimedOut;
        }
    }
    return ReadEnded;
}

using fake::In;
using fake::operator+;
const std::vector<int>& Pause = fake::PauseItems;

struct Key {
    bool Extended;
    int Code;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << (k.Extended ? "ext " : "key ") << k.Code;
}

Key Ext(int code) {
    return {true, code};
}
Key Plain(int code) {
    return {false, code};
}

// Every key the decoder makes of the script, up to the end of input.
std::vector<Key> DecodeAll(const std::vector<int>& script, bool terminal) {
    Script = script;
    ScriptNext = 0;
    Timeouts.clear();
    ByteSource source = {ScriptReadByte, {}, 0};
    std::vector<Key> keys;
    KeyPress key;
    // Bounded, so that a decoder that never reports the end fails instead of hanging.
    while (keys.size() < 100 && DecodeKey(&source, terminal, &key)) {
        keys.push_back(Key{key.Extended, key.Code});
    }
    return keys;
}

// ---------------------------------------------------------------------------
// The PC's codes of the keys, as the decoder must give them.

constexpr int Unknown = UnknownKeyCode;

const BiosKey* FindPcKey(const std::string& terminfoName) {
    for (const BiosKey& k : kBiosKeys) {
        if (terminfoName == k.Terminfo) {
            return &k;
        }
    }
    return nullptr;
}

// xterm's modifier number: 2 Shift, 3 Alt, 4 Shift+Alt, 5 Ctrl, 6 Shift+Ctrl,
// 7 Alt+Ctrl. Alt counts before Ctrl, Ctrl before Shift.
int WithModifier(const BiosKey& k, int modifier) {
    switch (modifier) {
        case 1:
            return k.Plain;
        case 2:
            return k.WithShift;
        case 3:
        case 4:
        case 7:
        case 8:
            return k.WithAlt;
        case 5:
        case 6:
            return k.WithCtrl;
        default:
            return -1;
    }
}

// The code a terminfo key capability must give, or -1 where the terminals
// disagree on what the key is (the keypad, Find and Select, F13 and up on
// rxvt and the Linux console) and only one extended key is required.
int ExpectedCode(const std::string& terminal, const std::string& cap, const std::string& value) {
    static const std::pair<const char*, const char*> Plain[] = {
        {"kcuu1", "UP"}, {"kcud1", "DN"}, {"kcub1", "LFT"}, {"kcuf1", "RIT"}, {"khome", "HOM"},
        {"kend", "END"}, {"kich1", "IC"}, {"kdch1", "DC"},  {"kpp", "PRV"},   {"knp", "NXT"},
    };
    for (const auto& [name, key] : Plain) {
        if (cap == name) {
            return FindPcKey(key)->Plain;
        }
    }
    if (cap == "kind") {
        return FindPcKey("DN")->WithShift;
    }
    if (cap == "kri") {
        return FindPcKey("UP")->WithShift;
    }
    if (cap == "kel") {  // rxvt's Ctrl+End
        return FindPcKey("END")->WithCtrl;
    }
    if (cap == "kcbt" || cap == "kcbt2") {
        return value == Esc + "\t" ? 165 : 15;  // Alt+Tab, Shift+Tab
    }
    // kUP, kUP3 .. kUP7: Shift (no digit) or the modifier number.
    size_t digits = cap.find_first_of("0123456789");
    std::string base = cap.substr(1, digits == std::string::npos ? std::string::npos : digits - 1);
    if (FindPcKey(base) != nullptr) {
        int modifier = digits == std::string::npos ? 2 : std::stoi(cap.substr(digits));
        return WithModifier(*FindPcKey(base), modifier);
    }
    if (cap.size() > 2 && cap.substr(0, 2) == "kf" &&
        cap.find_first_not_of("0123456789", 2) == std::string::npos) {
        int n = std::stoi(cap.substr(2));
        if (n < 1) {
            return -1;
        }
        const BiosKey& f = *FindPcKey("F" + std::to_string((n - 1) % 12 + 1));
        if (n <= 12) {
            return f.Plain;
        }
        // F13 and up are F1 to F12 with modifiers in the xterm family; rxvt,
        // PuTTY and the Linux console send ESC [ 25 ~ and on for keys that
        // differ among them, so those must name no key.
        if (terminal == "rxvt-unicode" || terminal == "linux" || terminal == "putty") {
            return Unknown;
        }
        static const int GroupModifier[] = {1, 2, 5, 6, 3, 4};
        return WithModifier(f, GroupModifier[(n - 1) / 12]);
    }
    return -1;
}

struct TerminfoKey {
    const char* Terminal;
    const char* Capability;
    const char* Bytes;
};

const TerminfoKey TerminfoKeys[] = {
#include "unit/console/terminfo_keys.inc"
};

std::string Describe(const TerminfoKey& k) {
    return std::string(k.Terminal) + " " + k.Capability + " = " + support::ShowBytes(k.Bytes);
}

TEST(DecodeKey, EveryTerminfoKeyOfCommonTerminalsIsOneKeyAndLeavesNothingBehind) {
    ASSERT_GT(std::size(TerminfoKeys), 800u);
    for (bool terminal : {true, false}) {
        for (const TerminfoKey& k : TerminfoKeys) {
            const std::string bytes = k.Bytes;
            const std::string where = Describe(k) + (terminal ? " on a terminal" : " from a pipe");
            int code = ExpectedCode(k.Terminal, k.Capability, bytes);
            // Followed by a key press later: one extended key, and the x intact.
            std::vector<Key> keys = DecodeAll(In(bytes) + Pause + In("x"), terminal);
            ASSERT_EQ(keys.size(), 2u) << where;
            EXPECT_TRUE(keys[0].Extended) << where;
            if (code >= 0) {
                EXPECT_EQ(keys[0].Code, code) << where;
            }
            EXPECT_EQ(keys[1], Plain('x')) << where;
            // Torn apart at any point by a pause shorter than the wait.
            for (size_t cut = 1; cut < bytes.size(); cut++) {
                std::vector<int> torn =
                    In(bytes.substr(0, cut)) + Gap(99) + In(bytes.substr(cut)) + Pause + In("x");
                EXPECT_EQ(DecodeAll(torn, terminal), keys) << where << ", cut after " << cut;
            }
            // Typed ahead: the next key right behind it. The mouse report
            // prefixes are no keys of their own: the report's bytes follow them.
            if (std::strcmp(k.Capability, "kmous") != 0) {
                EXPECT_EQ(DecodeAll(In(bytes + "x"), terminal), keys) << where << ", typed ahead";
            }
        }
    }
}

struct SequenceCase {
    const char* Sequence;  // after ESC
    int Code;
};

// Keys as terminals send them, with and without modifiers, each with its code.
const SequenceCase KnownSequences[] = {
    // cursor keys, normal and application mode, and rxvt's Shift and Ctrl forms
    {"[A", 72},
    {"[B", 80},
    {"[C", 77},
    {"[D", 75},
    {"OA", 72},
    {"OB", 80},
    {"OC", 77},
    {"OD", 75},
    {"[a", 72},
    {"[d", 75},
    {"Oa", 141},
    {"Oc", 116},
    // Home, End, keypad 5
    {"[H", 71},
    {"[F", 79},
    {"OH", 71},
    {"OF", 79},
    {"[1~", 71},
    {"[4~", 79},
    {"[7~", 71},
    {"[8~", 79},
    {"[E", 76},
    {"OE", 76},
    {"[G", 76},
    // editing keys
    {"[2~", 82},
    {"[3~", 83},
    {"[5~", 73},
    {"[6~", 81},
    // function keys: xterm, the Linux console, rxvt
    {"OP", 59},
    {"OQ", 60},
    {"OR", 61},
    {"OS", 62},
    {"[[A", 59},
    {"[[B", 60},
    {"[[C", 61},
    {"[[D", 62},
    {"[[E", 63},
    {"[11~", 59},
    {"[12~", 60},
    {"[13~", 61},
    {"[14~", 62},
    {"[15~", 63},
    {"[17~", 64},
    {"[18~", 65},
    {"[19~", 66},
    {"[20~", 67},
    {"[21~", 68},
    {"[23~", 133},
    {"[24~", 134},
    // xterm's modifiers: 2 Shift, 3 Alt, 5 Ctrl, and their sums
    {"[1;5A", 141},
    {"[1;2B", 80},
    {"[1;3C", 157},
    {"[1;6D", 115},
    {"[1;7D", 155},
    {"[1;5H", 119},
    {"[1;2F", 79},
    {"[1;5P", 94},
    {"[1;2S", 87},
    {"[1;3R", 106},
    {"[3;5~", 147},
    {"[5;3~", 153},
    {"[15;2~", 88},
    {"[24;5~", 138},
    {"[1;9A", 152},  // Meta counts as Alt
    {"[Z", 15},
    {"[1;5Z", 148},
    // SS3 with modifiers: konsole and older VTE
    {"O2P", 84},
    {"O1;2P", 84},
    {"O5Q", 95},
    {"O1;3S", 107},
    // rxvt: $ Shift, ^ Ctrl, @ Ctrl+Shift after a number
    {"[7$", 71},
    {"[8$", 79},
    {"[3$", 83},
    {"[23$", 135},
    {"[24$", 136},
    {"[11^", 94},
    {"[8^", 117},
    {"[2@", 146},
    {"[12@", 95},
    // Alt with a key: ESC and the key
    {"d", 32},
    {"D", 32},
    {"p", 25},
    {"q", 16},
    {"m", 50},
    {"1", 120},
    {"9", 128},
    {"0", 129},
    {"-", 130},
    {"=", 131},
    {";", 39},
    {"/", 53},
    {"!", Unknown},
    {" ", Unknown},
    {"\t", 165},
    {"\033[A", 152},
    {"\033OA", 152},
    {"\033[1;5A", 152},
    {"\033OP", 104},
    {"\033[24~", 140},
    {"\033[Z", 165},
};

TEST(DecodeKey, KnownSequenceIsOneExtendedKeyAndTheNextKeyIsIntact) {
    for (bool terminal : {true, false}) {
        for (const SequenceCase& c : KnownSequences) {
            std::vector<Key> keys = DecodeAll(In(Esc + c.Sequence + "x"), terminal);
            std::vector<Key> expected = {Ext(c.Code), Plain('x')};
            EXPECT_EQ(keys, expected) << "ESC " << support::ShowBytes(c.Sequence)
                                      << (terminal ? " on a terminal" : " from a pipe");
        }
    }
}

// Codes the decoder gives to named keys; an unknown sequence must not pass for one.
bool IsNamedKeyCode(int code) {
    for (const SequenceCase& c : KnownSequences) {
        if (c.Code == code && code != Unknown) {
            return true;
        }
    }
    return false;
}

TEST(DecodeKey, UnknownSequenceIsConsumedWholeAsAnExtendedKeyOfItsOwn) {
    const char* unknown[] = {
        "[99~",                              // no such key
        "[25~",                              // F13, or Shift+F3 on rxvt
        "[200~",                             // start of a bracketed paste
        "[?1;2c",                            // terminal's answer to a device attributes query
        "[1;5Y",                             // unknown final with modifiers
        "[12 q",                             // intermediate byte before the final
        "[1;2;3A",                           // more parameters than a key has
        "[>1A",                              // private marker
        "[$~",                               // $ after no number: an intermediate byte
        "[^",                                // ^ after no number
        "[[Z",                               // Linux console form with no F key
        "Op",                                // keypad 0 in application mode
        "OM",                                // keypad Enter
        "O5q",                               // keypad 1 with a modifier
        "[99;2;3;4;5;6;7;8;9;10;11;12;13~",  // longer than any key
        "[4294967299~",                      // a parameter that wraps to 3 in 32 bits
        "[M",                                // mouse report prefix
    };
    for (bool terminal : {true, false}) {
        for (const char* seq : unknown) {
            std::vector<Key> keys = DecodeAll(In(Esc + seq + "x"), terminal);
            ASSERT_EQ(keys.size(), 2u) << "ESC " << seq;
            EXPECT_TRUE(keys[0].Extended) << "ESC " << seq;
            EXPECT_NE(keys[0].Code, 0) << "ESC " << seq;
            EXPECT_FALSE(IsNamedKeyCode(keys[0].Code)) << "ESC " << seq << " gave " << keys[0];
            EXPECT_EQ(keys[1], Plain('x')) << "ESC " << seq;
        }
    }
}

// ESC and any printable byte is one key, an Alt key or an unknown one, never
// ESC alone with the byte read again as a key of its own ('[' and 'O' start
// sequences: alone they are Alt keys when a pause follows them).
TEST(DecodeKey, EscAndEveryPrintableByteIsOneKey) {
    for (bool terminal : {true, false}) {
        for (int b = 0x20; b <= 0x7E; b++) {
            const std::string byte(1, static_cast<char>(b));
            std::vector<int> input =
                b == '[' || b == 'O' ? In(Esc + byte) + Pause + In("x") : In(Esc + byte + "x");
            std::vector<Key> keys = DecodeAll(input, terminal);
            ASSERT_EQ(keys.size(), 2u) << "ESC " << support::ShowBytes(byte.c_str());
            EXPECT_TRUE(keys[0].Extended)
                << "ESC " << support::ShowBytes(byte.c_str()) << " gave " << keys[0];
            EXPECT_EQ(keys[1], Plain('x')) << "ESC " << support::ShowBytes(byte.c_str());
        }
    }
}

struct SplitCase {
    const char* Name;
    std::vector<int> Input;
    std::vector<Key> Expected;
};

TEST(DecodeKey, PausesAndPlainBytesAroundEsc) {
    const SplitCase cases[] = {
        {"sequence one byte per read, no pause",
         In(Esc) + In("[") + In("2") + In("4~"),
         {Ext(134)}},
        {"two sequences back to back", In(Esc + "[A" + Esc + "OB"), {Ext(72), Ext(80)}},
        {"lone ESC before a pause", In(Esc) + Pause + In("x"), {Plain(27), Plain('x')}},
        {"ESC 70 ms before the rest", In(Esc) + Gap(70) + In("[A"), {Ext(72)}},
        {"ESC 99 ms before the rest", In(Esc) + Gap(99) + In("OP"), {Ext(59)}},
        {"99 ms gaps between all bytes",
         In(Esc) + Gap(99) + In("[") + Gap(99) + In("1") + Gap(99) + In(";") + Gap(99) + In("5") +
             Gap(99) + In("A"),
         {Ext(141)}},
        {"pause after ESC: the rest are keys",
         In(Esc) + Pause + In("[A"),
         {Plain(27), Plain('['), Plain('A')}},
        {"a gap of 201 ms is a pause", In(Esc) + Gap(201) + In("d"), {Plain(27), Plain('d')}},
        {"ESC [ alone is Alt+[", In(Esc + "[") + Pause + In("A"), {Ext(26), Plain('A')}},
        {"ESC O alone is Alt+O", In(Esc + "O") + Pause + In("A"), {Ext(24), Plain('A')}},
        {"ESC then a sequence", In(Esc) + Pause + In(Esc + "[B"), {Plain(27), Ext(80)}},
        {"ESC, ESC and a letter", In(Esc + Esc + "d"), {Plain(27), Ext(32)}},
        {"ESC ESC before a pause",
         In(Esc + Esc) + Pause + In("d"),
         {Plain(27), Plain(27), Plain('d')}},
        {"ESC ESC ESC and a sequence", In(Esc + Esc + Esc + "[B"), {Plain(27), Ext(160)}},
        {"ESC ESC and a pause inside the sequence",
         In(Esc + Esc + "[") + Pause + In("B"),
         {Ext(26), Plain('B')}},
        {"ESC, then a letter after a pause",
         In(Esc) + Pause + In("a") + Pause + In("b"),
         {Plain(27), Plain('a'), Plain('b')}},
        {"ESC and Return", In(Esc + "\r"), {Plain(27), Plain(13)}},
        {"ESC and DEL", In(Esc + "\x7f"), {Plain(27), Plain(127)}},
        {"ESC and a byte above 127", In(Esc + "\xe9"), {Plain(27), Plain(0xE9)}},
        {"ESC O and a blank", In(Esc + "O q"), {Ext(24), Plain(' '), Plain('q')}},
        {"ESC [ and Return", In(Esc + "[\r"), {Ext(26), Plain(13)}},
        {"pause inside a sequence cuts it short",
         In(Esc + "[1;5") + Pause + In("A"),
         {Ext(Unknown), Plain('A')}},
        {"pause inside an SS3 sequence cuts it short",
         In(Esc + "O1") + Pause + In("P"),
         {Ext(Unknown), Plain('P')}},
        {"control byte inside a sequence cuts it short",
         In(Esc + "[1\rq"),
         {Ext(Unknown), Plain(13), Plain('q')}},
        {"ESC inside a sequence starts the next key",
         In(Esc + "[1" + Esc + "[D"),
         {Ext(Unknown), Ext(75)}},
        {"rxvt's $ ends a sequence: the next letter is a key",
         In(Esc + "[8$N"),
         {Ext(79), Plain('N')}},
        {"Linux console form cut short", In(Esc + "[[1"), {Ext(Unknown), Plain('1')}},
        {"plain bytes",
         In("aZ\r\n\x7f\x03\t"),
         {Plain('a'), Plain('Z'), Plain(13), Plain(10), Plain(127), Plain(3), Plain(9)}},
    };
    for (bool terminal : {true, false}) {
        for (const SplitCase& c : cases) {
            EXPECT_EQ(DecodeAll(c.Input, terminal), c.Expected)
                << c.Name << (terminal ? " on a terminal" : " from a pipe");
        }
    }
}

TEST(DecodeKey, WaitsForAKeyButOnlyBrieflyForTheRestOfASequence) {
    DecodeAll(In(Esc + "[1;5A"), true);
    ASSERT_GE(Timeouts.size(), 6u);
    EXPECT_LT(Timeouts[0], 0) << "the first byte of a key is awaited for ever";
    for (size_t i = 1; i < 6; i++) {
        EXPECT_GE(Timeouts[i], 100) << "read " << i;
        EXPECT_LE(Timeouts[i], 200) << "read " << i;
    }
}

TEST(DecodeKey, NulIsOneKeyOnATerminalAndTakesTheNextByteFromAPipe) {
    const std::vector<int> nulThenKeys = {0, 'H', 'x'};
    EXPECT_EQ(DecodeAll(nulThenKeys, true), (std::vector<Key>{Ext(3), Plain('H'), Plain('x')}));
    EXPECT_EQ(DecodeAll(nulThenKeys, false), (std::vector<Key>{Ext(72), Plain('x')}));

    // From a pipe the second half is taken as it stands, whatever it is.
    const std::vector<int> nulEsc = std::vector<int>{0, 27} + In("[A");
    EXPECT_EQ(DecodeAll(nulEsc, false), (std::vector<Key>{Ext(27), Plain('['), Plain('A')}));
    EXPECT_EQ(DecodeAll({0, 3}, false), (std::vector<Key>{Ext(3)}));
    EXPECT_EQ(DecodeAll(std::vector<int>{0} + Pause + In("P"), false), (std::vector<Key>{Ext(80)}));
    // ESC and NUL: ESC alone, then the NUL key.
    EXPECT_EQ(DecodeAll(In(Esc) + std::vector<int>{0, 'H'}, false),
              (std::vector<Key>{Plain(27), Ext(72)}));
}

TEST(DecodeKey, EndOfInputInsideAKeyGivesNoKey) {
    const SplitCase cases[] = {
        {"empty", {}, {}},
        {"ESC", In(Esc), {}},
        {"ESC [", In(Esc + "["), {}},
        {"ESC [ 1", In(Esc + "[1"), {}},
        {"ESC [ 1 ; 5", In(Esc + "[1;5"), {}},
        {"ESC [ [", In(Esc + "[["), {}},
        {"ESC O", In(Esc + "O"), {}},
        {"ESC O 1 ;", In(Esc + "O1;"), {}},
        {"ESC ESC", In(Esc + Esc), {}},
        {"ESC ESC [", In(Esc + Esc + "["), {}},
        {"keys before a cut sequence", In("ab" + Esc + "[2"), {Plain('a'), Plain('b')}},
        {"lone ESC before the end", In(Esc) + Pause, {Plain(27)}},
        {"two lone ESCs before the end", In(Esc + Esc) + Pause, {Plain(27), Plain(27)}},
    };
    for (bool terminal : {true, false}) {
        for (const SplitCase& c : cases) {
            EXPECT_EQ(DecodeAll(c.Input, terminal), c.Expected)
                << c.Name << (terminal ? " on a terminal" : " from a pipe");
        }
    }
    EXPECT_EQ(DecodeAll({0}, false), std::vector<Key>{}) << "NUL without its second half";
}

}  // namespace
