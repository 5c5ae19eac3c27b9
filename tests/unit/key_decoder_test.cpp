#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/console_port.h"
#include "console/key_decoder.h"
#include "support/fake_console.h"

namespace {

const std::string Esc = "\033";

// Input for the decoder: bytes and fake::Pause items, handed out the way the
// console port does (a pause only ends a read that has a time limit).
std::vector<int> Script;
size_t ScriptNext = 0;
std::vector<int> Timeouts;

int ScriptReadByte(int timeoutMs) {
    Timeouts.push_back(timeoutMs);
    while (ScriptNext < Script.size()) {
        int item = Script[ScriptNext++];
        if (item != fake::Pause) {
            return item;
        }
        if (timeoutMs >= 0) {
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

struct SequenceCase {
    const char* Sequence;  // after ESC
    int Code;
};

// Known keys in the forms xterm, the Linux console and rxvt send them, with
// and without modifiers.
const SequenceCase KnownSequences[] = {
    // xterm cursor keys, normal and application mode
    {"[A", 72},
    {"[B", 80},
    {"[C", 77},
    {"[D", 75},
    {"OA", 72},
    {"OB", 80},
    {"OC", 77},
    {"OD", 75},
    // Home and End
    {"[H", 71},
    {"[F", 79},
    {"OH", 71},
    {"OF", 79},
    {"[1~", 71},
    {"[4~", 79},
    {"[7~", 71},
    {"[8~", 79},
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
    // with Shift, Alt or Ctrl
    {"[1;5A", 72},
    {"[1;2B", 80},
    {"[1;3C", 77},
    {"[1;6D", 75},
    {"[1;5H", 71},
    {"[1;2F", 79},
    {"[1;5P", 59},
    {"[1;2S", 62},
    {"[3;5~", 83},
    {"[5;3~", 73},
    {"[15;2~", 63},
    {"[24;5~", 134},
};

TEST(DecodeKey, KnownSequenceIsOneExtendedKeyAndTheNextKeyIsIntact) {
    for (bool terminal : {true, false}) {
        for (const SequenceCase& c : KnownSequences) {
            std::vector<Key> keys = DecodeAll(In(Esc + c.Sequence + "x"), terminal);
            std::vector<Key> expected = {Ext(c.Code), Plain('x')};
            EXPECT_EQ(keys, expected)
                << "ESC " << c.Sequence << (terminal ? " on a terminal" : " from a pipe");
        }
    }
}

// Codes the decoder gives to named keys; an unknown sequence must not pass for one.
bool IsNamedKeyCode(int code) {
    for (const SequenceCase& c : KnownSequences) {
        if (c.Code == code) {
            return true;
        }
    }
    return false;
}

TEST(DecodeKey, UnknownSequenceIsConsumedWholeAsAnExtendedKeyOfItsOwn) {
    const char* unknown[] = {
        "[Z",                                // Shift+Tab
        "[G",                                // keypad 5 on the Linux console
        "[99~",                              // no such key
        "[25~",                              // F13
        "[200~",                             // start of a bracketed paste
        "[?1;2c",                            // terminal's answer to a device attributes query
        "[1;5Z",                             // unknown final with modifiers
        "[12$y",                             // intermediate byte before the final
        "[[Z",                               // Linux console form with no F key
        "Op",                                // keypad 0 in application mode
        "[99;2;3;4;5;6;7;8;9;10;11;12;13~",  // longer than any key
        "[4294967299~",                      // a parameter that wraps to 3 in 32 bits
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
        {"pause after ESC: the rest are keys",
         In(Esc) + Pause + In("[A"),
         {Plain(27), Plain('['), Plain('A')}},
        {"pause after ESC O", In(Esc + "O") + Pause + In("A"), {Plain(27), Plain('O'), Plain('A')}},
        {"ESC then a sequence", In(Esc) + Pause + In(Esc + "[B"), {Plain(27), Ext(80)}},
        {"ESC ESC then a sequence", In(Esc + Esc + "[B"), {Plain(27), Ext(80)}},
        {"ESC and a plain letter",
         In(Esc + "a") + Pause + In("b"),
         {Plain(27), Plain('a'), Plain('b')}},
        {"ESC and a digit", In(Esc + "5"), {Plain(27), Plain('5')}},
        {"ESC and Return", In(Esc + "\r"), {Plain(27), Plain(13)}},
        {"ESC O and a non-final byte",
         In(Esc + "O5q"),
         {Plain(27), Plain('O'), Plain('5'), Plain('q')}},
        {"pause inside a sequence cuts it short",
         In(Esc + "[1;5") + Pause + In("A"),
         {Ext(1), Plain('A')}},
        {"control byte inside a sequence cuts it short",
         In(Esc + "[1\rq"),
         {Ext(1), Plain(13), Plain('q')}},
        {"ESC inside a sequence starts the next key",
         In(Esc + "[" + Esc + "[D"),
         {Ext(1), Ext(75)}},
        {"Linux console form cut short", In(Esc + "[[1"), {Ext(1), Plain('1')}},
        {"plain bytes",
         In("aZ\r\n\x7f\x03"),
         {Plain('a'), Plain('Z'), Plain(13), Plain(10), Plain(127), Plain(3)}},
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
        EXPECT_GE(Timeouts[i], 20) << "read " << i;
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
        {"keys before a cut sequence", In("ab" + Esc + "[2"), {Plain('a'), Plain('b')}},
        {"lone ESC before the end", In(Esc) + Pause, {Plain(27)}},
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
