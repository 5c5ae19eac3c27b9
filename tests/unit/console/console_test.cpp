/*
 * Runs the console's key, line and screen functions against a scripted console and checks what
 * they return, what they write and what input they leave behind. A test loads a script with
 * fake::UseConsole, runs a body through fake::RunToEnd, and then compares the end code, the codes
 * read and the output. Script, output and call counts live in the fake, so UseConsole comes first,
 * and UseKeyEvents or UseLineEditing follow it. A body that runs through gives fake::Returned; one
 * that returns an end code, as with Fatal or ConsoleEnd, gives that code. Cases are mostly tables,
 * and a sentinel key or a pause after the input shows whether too much or too little was consumed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/fake_console.h"
#include "support/show_bytes.h"
#include "unit/scratch_dir.h"

namespace {

// A std::string, so that Esc + "[A" joins text; two plain literals could not be added.
const std::string Esc = "\033";
// The exact bytes PressAnyKey writes, starting with the bell and ending in CR LF; changing the
// prompt means changing this.
const std::string Prompt = "\a  Press any key to continue.\r\n";

using fake::In;
using fake::operator+;
// Script items for a gap in the typing. One KeyWaiting call at the gap answers false and passes
// it, so the next call sees the key behind it. After a lone ESC the gap is what makes it key 27
// rather than the start of a sequence.
const std::vector<int>& Pause = fake::PauseItems;

// Whether a key is waiting; the script must end in a pause, so that an empty
// input reads as "nothing waiting" rather than as the end.
bool NothingLeft() {
    // The order counts: KeyWaiting passes the pause at the end of the script, and InputLeft is
    // asked about what remains after that.
    return !KeyWaiting() && fake::InputLeft() == 0;
}

TEST(UpCase, MapsOnlyLowerCaseAsciiLetters) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int c = 0; c < 256; c++) {
        // For 'q' this is 113 - 97 + 65 = 81, 'Q'. Bytes above 127 such as 0xE9 stay as they are,
        // so no locale's letters are mapped.
        int expected = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
        EXPECT_EQ(UpCase(static_cast<uint8_t>(c)), expected) << "byte " << c;
    }
}

// Input is the key alone; the test appends the closing pause. Expected is 0 for an extended key,
// whatever its second code is.
struct UpKeyCase {
    const char* Name;
    std::vector<int> Input;
    bool Terminal;
    int Expected;
};

// ReadUpKey has to swallow the second code of an extended key. PgDn comes as 0, 81, and 81 is also
// 'Q', so a second half left behind would pass for a typed Q at the next read.
TEST(ReadUpKey, UpperCasesAndConsumesExtendedKeysWhole) {
    const UpKeyCase cases[] = {
        {"q", In("q"), false, 'Q'},
        {"Q", In("Q"), false, 'Q'},
        {"y on a terminal", In("y"), true, 'Y'},
        {"digit", In("7"), false, '7'},
        {"Return", In("\r"), false, 13},
        {"byte above 127", {0xE9}, false, 0xE9},
        {"cursor key", In(Esc + "[A"), true, 0},
        {"PgDn, whose second half is Q", In(Esc + "[6~"), true, 0},
        {"F12 from a pipe", In(Esc + "[24~"), false, 0},
        {"unknown sequence", In(Esc + "[Z"), true, 0},
        {"NUL pair from a pipe", {0, 'q'}, false, 0},
        {"NUL on a terminal", {0}, true, 0},
        {"lone ESC", In(Esc) + Pause, true, 27},
    };
    for (const UpKeyCase& c : cases) {
        // The lone ESC case already carries a pause, so its script has two: the first ends the
        // ESC, the second is there for NothingLeft.
        fake::UseConsole(c.Input + Pause, c.Terminal);
        int got = -1;
        // Starts as false, so a body that ends before the check fails the test.
        bool nothingLeft = false;
        int end = fake::RunToEnd([&] {
            got = ReadUpKey();
            nothingLeft = NothingLeft();
        });
        EXPECT_EQ(end, fake::Returned) << c.Name;
        EXPECT_EQ(got, c.Expected) << c.Name;
        EXPECT_TRUE(nothingLeft) << c.Name << ": part of the key is left waiting";
        EXPECT_EQ(fake::Output(), "") << c.Name;
    }
}

TEST(ReadKey, ExtendedKeyComesAsZeroThenItsCode) {
    // Covers both escape forms, ESC [ and ESC O, and the raw pair of 0 and a code. The keys give 1
    // + 2 + 1 + 2 + 2 = 8 codes, which is the loop count below.
    fake::UseConsole(In("a" + Esc + "[B" + "b" + Esc + "OF") + std::vector<int>{0, 'M'} + Pause);
    std::vector<int> codes;
    std::vector<bool> waitingAfter;
    int end = fake::RunToEnd([&] {
        for (int i = 0; i < 8; i++) {
            codes.push_back(ReadKey());
            // Asked between the two halves as well, so the test also shows that KeyWaiting does
            // not disturb a half-read extended key.
            waitingAfter.push_back(KeyWaiting());
        }
    });
    EXPECT_EQ(end, fake::Returned);
    EXPECT_EQ(codes, (std::vector<int>{'a', 0, 80, 'b', 0, 79, 0, 77}));
    // The second half of an extended key is always waiting after the first.
    EXPECT_EQ(waitingAfter, (std::vector<bool>{true, true, true, true, true, true, true, false}));
}

// Holds no expected result, because the outcome is the same in all cases: the prompt is written
// and the key after the pause is still there.
struct PressCase {
    const char* Name;
    std::vector<int> Input;
    bool Terminal;
};

TEST(PressAnyKey, PromptsAndTakesExactlyOneKey) {
    const PressCase cases[] = {
        {"plain key", In("a"), false},
        {"Return", In("\r"), true},
        {"PgDn", In(Esc + "[6~"), true},
        {"Home with Ctrl", In(Esc + "[1;5H"), false},
        {"NUL pair from a pipe", {0, 'z'}, false},
        {"NUL on a terminal", {0}, true},
        {"lone ESC", In(Esc) + Pause, true},
    };
    for (const PressCase& c : cases) {
        // The 'z' is a sentinel. If PressAnyKey took just the 0 of PgDn, the next ReadKey would
        // give 81 instead of 'z'; if it took too much, the 'z' would be gone.
        fake::UseConsole(c.Input + In("z"), c.Terminal);
        int next = -1;
        int end = fake::RunToEnd([&] {
            PressAnyKey();
            next = ReadKey();
        });
        EXPECT_EQ(end, fake::Returned) << c.Name;
        EXPECT_EQ(fake::Output(), Prompt) << c.Name;
        EXPECT_EQ(next, 'z') << c.Name << ": the key after the pause";
    }
}

// A read's result as the front ends pass it on: the console's end, or
// Returned while the input goes on.
int EndOf(int read) {
    // ConsoleEnd is asked only after a read has reported KeyEnd; any other value, 0 included, is a
    // key or a line length and means the input goes on.
    return read == KeyEnd ? ConsoleEnd() : fake::Returned;
}

// The counterpart of EndOf for PressAnyKey and AwaitAnyKey, which answer with a bool: false means
// that the wait met the end.
int EndOfWait(bool goesOn) {
    return goesOn ? fake::Returned : ConsoleEnd();
}

// Input gets no closing pause here, unlike in the key tests, so the script really runs out where
// it stops.
struct EndCase {
    const char* Name;
    std::vector<int> Input;
    bool Terminal;
    std::function<int()> Action;  // returns the end its reads met, or Returned
    std::string Written;          // what the action writes before it ends
};

// Stops at the first end met, so an end at the first key is reported and not hidden by a second
// read.
int ReadTwoKeys() {
    const int first = EndOf(ReadKey());
    return first != fake::Returned ? first : EndOf(ReadKey());
}

// Keeps just how the line ended and drops its text. The limit counts text bytes; ReadLine adds no
// terminator, as the limit test below checks.
int ReadALine() {
    uint8_t line[256];
    return EndOf(ReadLine(line, 255));
}

// End of input and byte 3 must both lead to ExitBreak from whatever function meets them, even in
// the middle of an escape sequence or a line.
TEST(Console, EndOfInputAndTheBreakKeyEndWith255AndWriteNothingMore) {
    // Some cases pin finer points. With "a\003" the key typed ahead does not satisfy AwaitAnyKey,
    // since the break key behind it still ends the wait. With 300 characters and a limit of 255,
    // the break key sits in the part of the line that is dropped and must be noticed all the same.
    const EndCase cases[] = {
        {"ReadKey at end of input", {}, false, [] { return EndOf(ReadKey()); }, ""},
        {"ReadKey on a terminal at end", {}, true, [] { return EndOf(ReadKey()); }, ""},
        {"ReadKey after the last key", In("a"), false, ReadTwoKeys, ""},
        {"NUL with no second half", {0}, false, [] { return EndOf(ReadKey()); }, ""},
        {"ESC at the end", In(Esc), false, [] { return EndOfWait(PressAnyKey()); }, Prompt},
        {"sequence cut by the end", In(Esc + "[1;"), true, [] { return EndOfWait(PressAnyKey()); },
         Prompt},
        {"ReadUpKey at end", {}, false, [] { return EndOf(ReadUpKey()); }, ""},
        {"PressAnyKey at end", {}, false, [] { return EndOfWait(PressAnyKey()); }, Prompt},
        {"AwaitAnyKey at end", {}, true, [] { return EndOfWait(AwaitAnyKey()); }, ""},
        {"break key typed ahead of AwaitAnyKey's key", In("a\003"), true,
         [] { return EndOfWait(AwaitAnyKey()); }, ""},
        {"break key at ReadKey", In("\003x"), false, [] { return EndOf(ReadKey()); }, ""},
        {"break key on a terminal", In("\003x"), true, [] { return EndOf(ReadKey()); }, ""},
        {"break key at ReadUpKey", In("\003"), false, [] { return EndOf(ReadUpKey()); }, ""},
        {"break key at PressAnyKey", In("\003"), false, [] { return EndOfWait(PressAnyKey()); },
         Prompt},
        {"line with no end", In("abc"), false, ReadALine, ""},
        {"line on a terminal with no end", In("abc"), true, ReadALine, ""},
        {"break key inside a line", In("ab\003cd\r"), false, ReadALine, ""},
        {"break key beyond the line limit", In(std::string(300, 'x') + "\003\r"), false, ReadALine,
         ""},
        {"no key waiting at end, and then ReadKey",
         {},
         false,
         [] { return KeyWaiting() ? fake::Returned : EndOf(ReadKey()); },
         ""},
    };
    for (const EndCase& c : cases) {
        fake::UseConsole(c.Input, c.Terminal);
        int end = fake::RunToEnd(
            [&] {
                const int met = c.Action();
                if (met == fake::Returned) {
                    // Makes a missed end visible twice: the end code is then Returned instead of
                    // ExitBreak, and this text turns up in the output.
                    WriteText("went on");
                }
                return met;
            },
            fake::Returned);
        EXPECT_EQ(end, ExitBreak) << c.Name;
        EXPECT_EQ(fake::Output(), c.Written) << c.Name;
        // Ended stays ended: a break key does not let the keys after it in.
        uint8_t line[8];
        EXPECT_FALSE(KeyWaiting()) << c.Name;
        // In the script "\003x" the x has not been read, yet it must not come out as a key once
        // the console has ended.
        EXPECT_EQ(ReadKey(), KeyEnd) << c.Name;
        EXPECT_EQ(ReadLine(line, 8), KeyEnd) << c.Name;
        EXPECT_EQ(ConsoleEnd(), ExitBreak) << c.Name;
    }
}

TEST(ReadKey, ExtendedCodeThreeIsNotTheBreakKey) {
    // NUL on a terminal is the extended key 0, 3; from a pipe 0 3 is one too.
    for (bool terminal : {true, false}) {
        // The terminal script is one item shorter because there ReadKey supplies the 3 itself.
        // Both scripts must give the same three codes, and the 'k' shows that the 3 in second
        // place ended nothing.
        fake::UseConsole(terminal ? std::vector<int>{0, 'k'} : std::vector<int>{0, 3, 'k'},
                         terminal);
        std::vector<int> codes;
        int end = fake::RunToEnd([&] {
            for (int i = 0; i < 3; i++) {
                codes.push_back(ReadKey());
            }
        });
        EXPECT_EQ(end, fake::Returned) << (terminal ? "terminal" : "pipe");
        EXPECT_EQ(codes, (std::vector<int>{0, 3, 'k'})) << (terminal ? "terminal" : "pipe");
    }
}

// A console of key events (Windows) hands over keys already in the two-code
// form: nothing is decoded from escape sequences, ESC is read at once, and a
// typed line still uses the console's line mode.
TEST(KeyEventConsole, ZeroAndTheNextCodeAreOneKeyAndEscIsAKeyAtOnce) {
    // The first three items would be cursor up to a decoder, but here they must come out as 27,
    // '[' and 'A'. The pair 0, 3 checks again that a 3 in second place is not the break key.
    fake::UseConsole(In(Esc + "[A") + std::vector<int>{0, 0x48, 0, 3, 'q', 0, 'Q'});
    fake::UseKeyEvents();
    std::vector<int> codes;
    int upKey = -1;
    int end = fake::RunToEnd([&] {
        // Eight codes: three for the undecoded sequence, two for each of the two pairs, one for
        // 'q'. That leaves 0, 'Q' for ReadUpKey.
        for (int i = 0; i < 8; i++) {
            codes.push_back(ReadKey());
        }
        upKey = ReadUpKey();
    });
    EXPECT_EQ(end, fake::Returned);
    EXPECT_EQ(codes, (std::vector<int>{27, '[', 'A', 0, 0x48, 0, 3, 'q'}));
    EXPECT_EQ(upKey, 0) << "an extended key whose code is a letter";
    EXPECT_EQ(fake::InputLeft(), 0u);

    // Without a pause after ESC: a decoder would wait for more, this reads none.
    fake::UseConsole(In(Esc));
    // The key-event mode is set anew for each script, after UseConsole.
    fake::UseKeyEvents();
    int esc = -1;
    end = fake::RunToEnd([&] { esc = ReadKey(); });
    EXPECT_EQ(end, fake::Returned);
    EXPECT_EQ(esc, 27);

    // The line gives four bytes, "c:\x". The 0 after it has no second code, so the ReadKey that
    // follows meets the end of input and the body returns ConsoleEnd.
    fake::UseConsole(In("c:\\x\r") + std::vector<int>{0});
    fake::UseKeyEvents();
    uint8_t line[16] = {};
    int n = -1;
    end = fake::RunToEnd(
        [&] {
            n = ReadLine(line, 16);
            return n == KeyEnd ? ConsoleEnd() : EndOf(ReadKey());
        },
        fake::Returned);
    EXPECT_EQ(end, ExitBreak) << "end of input in the middle of an extended key";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(line), static_cast<size_t>(n)), "c:\\x");
    // Exactly one switch on and one off: the line turned the mode on and gave it back, and the key
    // read after it did not touch it.
    EXPECT_EQ(fake::LineModeOnCount(), 1);
    EXPECT_EQ(fake::LineModeOffCount(), 1);
}

TEST(KeyWaiting, ReportsInputWithoutWaitingOrConsumingIt) {
    fake::UseConsole(Pause + In("x") + Pause + In(Esc + "[A"));
    // Holds the answers of KeyWaiting as 0 or 1 together with the codes read, so that one
    // comparison checks their order too.
    std::vector<int> seen;
    int end = fake::RunToEnd([&] {
        seen.push_back(KeyWaiting());  // the pause: nothing yet
        seen.push_back(KeyWaiting());  // x has arrived
        seen.push_back(KeyWaiting());  // still x
        seen.push_back(ReadKey());
        seen.push_back(KeyWaiting());  // the second pause
        seen.push_back(KeyWaiting());  // ESC, the start of a sequence
        // KeyWaiting saw the ESC but left the sequence whole, so it still decodes to cursor up, 0
        // and 72.
        seen.push_back(ReadKey());
        seen.push_back(ReadKey());
        seen.push_back(KeyWaiting());  // at the end of input no key is waiting
        seen.push_back(KeyWaiting());  // nor later
    });
    EXPECT_EQ(end, fake::Returned);
    EXPECT_EQ(seen, (std::vector<int>{false, true, true, 'x', false, true, 0, 72, false, false}));
}

// After tells whether the line end was consumed exactly: a leftover LF would be read in place of
// the expected key.
struct LineCase {
    const char* Name;
    std::string Input;
    std::vector<std::string> Lines;  // read one after the other
    int After;                       // the key read after them
};

// CR ends a line at once, and one LF directly behind it belongs to that line end, even if the next
// call is ReadKey. So "\r\n\r\rq" is three empty lines (CR LF, CR, CR) and then 'q', while LF CR
// counts as two ends.
TEST(ReadLine, ReadsUpToCrOrLfAndCrLfIsOneLineEnd) {
    const LineCase cases[] = {
        {"CR", "hello\rq", {"hello"}, 'q'},
        {"LF", "hello\nq", {"hello"}, 'q'},
        {"CR LF", "hello\r\nq", {"hello"}, 'q'},
        {"empty lines", "\r\n\r\rq", {"", "", ""}, 'q'},
        {"LF CR is two line ends", "a\n\rb\rq", {"a", "", "b"}, 'q'},
        {"LF LF is two line ends", "a\n\nq", {"a", ""}, 'q'},
        {"CR LF LF", "a\r\n\nq", {"a", ""}, 'q'},
        {"LF after a line's CR LF is a key", "a\r\n\n", {"a"}, '\n'},
        {"CR LF after CR LF", "a\r\n\r\nb\r\nq", {"a", "", "b"}, 'q'},
        {"only the LF right after CR is dropped", "a\rx\nq", {"a"}, 'x'},
        {"blanks, ESC and bytes above 127 kept",
         "  a b \033\xE9\x7f\rq",
         {"  a b \033\xE9\x7f"},
         'q'},
    };
    for (const LineCase& c : cases) {
        fake::UseConsole(c.Input);
        std::vector<std::string> lines;
        int after = -1;
        int end = fake::RunToEnd([&] {
            for (size_t i = 0; i < c.Lines.size(); i++) {
                uint8_t buf[256];
                int n = ReadLine(buf, 255);
                // The length has to come from n: the bytes are not terminated, and the text may
                // hold ESC or bytes above 127.
                lines.emplace_back(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
            }
            after = ReadKey();
        });
        EXPECT_EQ(end, fake::Returned) << c.Name;
        EXPECT_EQ(lines, c.Lines) << c.Name;
        EXPECT_EQ(after, c.After) << c.Name;
        EXPECT_EQ(fake::Output(), "") << c.Name << ": a line from a pipe is not echoed";
    }
}

// What is typed beyond the limit is read and thrown away up to the line end, so it cannot turn up
// as keys or as the next line.
TEST(ReadLine, KeepsAtMostTheLimitAndDropsTheRestOfTheLine) {
    struct {
        size_t Typed;
        // Lengths just below, at and just above 255, then far above it, a small limit, and an
        // empty line.
        int Limit;
    } cases[] = {{254, 255}, {255, 255}, {256, 255}, {300, 255}, {1000, 255}, {10, 3}, {0, 255}};
    for (const auto& c : cases) {
        std::string typed;
        for (size_t i = 0; i < c.Typed; i++) {
            // Letters in turn rather than one repeated, so that a lost or shifted byte changes the
            // text.
            typed += static_cast<char>('A' + i % 26);
        }
        fake::UseConsole(typed + "\r\nz");
        // Larger than the longest line typed, 1000, so that a write past the limit lands inside
        // the array, where the check below can find it.
        uint8_t buf[1100];
        // 0xAA is not among the letters typed, so an untouched byte can be told from a written
        // one.
        std::fill(std::begin(buf), std::end(buf), 0xAA);
        int n = -1;
        int after = -1;
        int end = fake::RunToEnd([&] {
            n = ReadLine(buf, c.Limit);
            after = ReadKey();
        });
        // With 300 typed and a limit of 255 this is 255; with 10 and 3 it is 3; with nothing typed
        // it is 0.
        size_t kept = std::min(c.Typed, static_cast<size_t>(c.Limit));
        EXPECT_EQ(end, fake::Returned) << c.Typed;
        EXPECT_EQ(n, static_cast<int>(kept)) << c.Typed;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), kept), typed.substr(0, kept))
            << c.Typed;
        // The first byte after the text must still hold the filler, which also rules out a closing
        // NUL.
        EXPECT_EQ(buf[kept], 0xAA) << c.Typed << ": written beyond the limit";
        EXPECT_EQ(after, 'z') << c.Typed;
    }
}

TEST(ReadLine, SwitchesLineModeOnAndOffOnlyOnATerminal) {
    fake::UseConsole("ab\rc", true);
    std::string line;
    int after = -1;
    int onAfterKey = -1;
    int end = fake::RunToEnd([&] {
        ReadKey();
        // The sum is 0 only if neither switch has been called. It is taken before ReadLine, which
        // does use line mode here.
        onAfterKey = fake::LineModeOnCount() + fake::LineModeOffCount();
        uint8_t buf[256];
        int n = ReadLine(buf, 255);
        line.assign(reinterpret_cast<const char*>(buf + 0), static_cast<size_t>(n));
        after = ReadKey();
    });
    EXPECT_EQ(end, fake::Returned);
    EXPECT_EQ(onAfterKey, 0) << "a key is read without line mode";
    EXPECT_EQ(line, "b");
    EXPECT_EQ(after, 'c');
    EXPECT_EQ(fake::LineModeOnCount(), 1);
    EXPECT_EQ(fake::LineModeOffCount(), 1);

    // A new UseConsole sets the counts back to 0, so the checks below see just this line from a
    // pipe.
    fake::UseConsole("ab\r", false);
    end = fake::RunToEnd([] { ReadALine(); });
    EXPECT_EQ(end, fake::Returned);
    EXPECT_EQ(fake::LineModeOnCount(), 0);
    EXPECT_EQ(fake::LineModeOffCount(), 0);
}

// A typed line that the console edits itself, with DEL, Ctrl+U, Ctrl+W and
// Ctrl+D as the terminal's keys: what the screen shows and what the line holds.
struct EditCase {
    const char* Name;
    std::vector<int> Input;  // the line, then the key read after it
    bool Utf8;
    std::string Echo;
    std::string Line;
    int After;  // the key read after the line; -1: the program ended with 255
};

TEST(EditedLine, IsEchoedAndEditedWithTheTerminalsKeysAndTakesKeysTypedAhead) {
    // Back, blank, back: takes one column off the screen. The number of these in an expected echo
    // is the number of columns erased.
    const std::string Bs = "\b \b";
    // Some literals are split, as in "ab\x7f" "c\rs", because a hex escape takes in all hex digits
    // that follow and would swallow the c. Echo and line can differ: control bytes show as ? but
    // are kept as typed. Columns and bytes differ too: in UTF-8, C3 A9 is two bytes and one
    // column, while C2 9B shows its second byte as ? and needs two erases on the screen. Word
    // erase on "c:\tex\fmt\" removes the four characters "fmt\".
    const EditCase cases[] = {
        {"plain", In("c:\\tex\rs"), false, "c:\\tex\r", "c:\\tex", 's'},
        {"LF ends it too", In("ab\ns"), false, "ab\n", "ab", 's'},
        {"erase",
         In("ab\x7f"
            "c\rs"),
         false, "ab" + Bs + "c\r", "ac", 's'},
        {"erase on an empty line",
         In("\x7f\x15\x17"
            "a\rs"),
         false, "a\r", "a", 's'},
        {"kill",
         In("abc\x15"
            "d\rs"),
         false, "abc" + Bs + Bs + Bs + "d\r", "d", 's'},
        {"word erase takes a word and the separators after it", In("c:\\tex\\fmt\\\x17\rs"), false,
         "c:\\tex\\fmt\\" + Bs + Bs + Bs + Bs + "\r", "c:\\tex\\", 's'},
        {"Latin-1 letters are word characters", In("ab \xE9\xC0\x17\rs"), false,
         "ab \xE9\xC0" + Bs + Bs + "\r", "ab ", 's'},
        {"control bytes shown as ?", In("a\x01\x1b\x9b\xA0\rs") + Pause, false, "a???\xA0\r",
         "a\x01\x1b\x9b\xA0", 's'},
        {"a cursor key is one character, and one erase takes it", In("ab\x1b[D\x7f\rs"), false,
         "ab?" + Bs + "\r", "ab", 's'},
        {"a cursor key kept is ESC", In("a\x1b[D\rs"), false, "a?\r", "a\x1b", 's'},
        {"UTF-8: a character is erased whole", In("a\xC3\xA9\x7f\rs"), true,
         "a\xC3\xA9" + Bs + "\r", "a", 's'},
        {"UTF-8: a C1 byte in a character takes a column more", In("a\xC2\x9B\x7f\rs"), true,
         "a\xC2?" + Bs + Bs + "\r", "a", 's'},
        {"without UTF-8 every byte is a character", In("a\xC3\xA9\x7f\rs"), false,
         "a\xC3\xA9" + Bs + "\r", "a\xC3", 's'},
        {"end of input on an empty line", In("\x04"), false, "", "", -1},
        {"end-of-input key inside a line does nothing",
         In("ab\x04"
            "c\rs"),
         false, "abc\r", "abc", 's'},
        {"Ctrl+C", In("ab\x03"), false, "ab", "", -1},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fake::UseConsole(c.Input + Pause);
        // The key bytes go in the order erase, kill, word erase, end of input.
        fake::UseLineEditing(0x7f, 0x15, 0x17, 0x04, c.Utf8);
        std::string line;
        int after = -1;
        int end = fake::RunToEnd(
            [&] {
                uint8_t buf[256];
                int n = ReadLine(buf, 255);
                // An ended line has no length to use, so the end is passed on before line is
                // filled.
                if (n == KeyEnd) {
                    return ConsoleEnd();
                }
                line.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
                after = ReadKey();
                return EndOf(after);
            },
            fake::Returned);
        // For a case that ends the program there is no line and no next key to compare, only the
        // end code and, below, the echo.
        if (c.After < 0) {
            EXPECT_EQ(end, ExitBreak);
        } else {
            EXPECT_EQ(end, fake::Returned);
            EXPECT_EQ(line, c.Line);
            EXPECT_EQ(after, c.After) << "the key after the line";
        }
        EXPECT_PRED_FORMAT2(unit::SameBytes, fake::Output(), c.Echo);
        // The line must have been edited by the console code itself, although this is a typed
        // line.
        EXPECT_EQ(fake::LineModeOnCount(), 0) << "the system's line input was used";
    }
}

TEST(EditedLine, KeepsTheLimitAndAnswersKeysBeyondItsRoomWithTheBell) {
    // The editor has room for 1024 characters, more than the caller's limit. Of 1030 typed, 1024
    // are echoed and 6 answered with the bell; the erase then leaves 1023, and ReadLine hands over
    // the first 255.
    fake::UseConsole(std::string(1030, 'a') + "\x7f\rz");
    fake::UseLineEditing(0x7f, 0x15, 0x17, 0x04);
    uint8_t buf[300];
    int n = -1;
    int end = fake::RunToEnd([&] { n = ReadLine(buf, 255); });
    EXPECT_EQ(end, fake::Returned);
    EXPECT_EQ(n, 255);
    EXPECT_PRED_FORMAT2(unit::SameBytes, fake::Output(),
                        std::string(1024, 'a') + std::string(6, '\a') + "\b \b\r");
}

// Continued after a stop, the program writes again its last clear, what it
// wrote since, and the line being typed; then it goes on where it was.
TEST(Resumed, WritesTheScreenSinceTheLastClearAgainAndTheLineTyped) {
    const std::string Clear = unit::ClearScreen();
    // The three stops fall at an empty line, in the middle of a line, and at the key read after
    // "after". The x is taken by ReadKey before the first of them.
    fake::UseConsole(In("x") + std::vector<int>{fake::Resume} + In("ab\x7f") +
                     std::vector<int>{fake::Resume} + In("c\r") + std::vector<int>{fake::Resume} +
                     In("y"));
    fake::UseLineEditing(0x7f, 0x15, 0x17, 0x04);
    std::string line;
    int key = -1;
    int end = fake::RunToEnd([&] {
        // Written before the clear, so it must not come back after any of the stops.
        WriteLine("before");
        ClearScreen();
        WriteText("  prompt: ");
        ReadKey();
        uint8_t buf[16];
        int n = ReadLine(buf, 15);
        line.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        WriteLine("after");
        key = ReadKey();
    });
    EXPECT_EQ(end, fake::Returned);
    EXPECT_EQ(line, "ac");
    EXPECT_EQ(key, 'y');
    // The second stop writes "a", not "ab" and its erase: the line comes back as it stands, not as
    // it was typed. At the third stop the finished line has become part of the screen, between the
    // prompt and "after".
    EXPECT_PRED_FORMAT2(unit::SameBytes, fake::Output(),
                        "before\r\n" + Clear + "  prompt: " + Clear + "  prompt: " + "ab\b \b" +
                            Clear + "  prompt: a" + "c\r" + "after\r\n" + Clear +
                            "  prompt: ac\rafter\r\n");
}

TEST(Resumed, WithMoreThanItKeepsWritesTheLastLinesAgain) {
    const std::string Clear = unit::ClearScreen();
    fake::UseConsole(std::vector<int>{fake::Resume} + In("y"));
    std::string written;
    int end = fake::RunToEnd([&] {
        ClearScreen();
        // The lines make 9890 bytes and the prompt 10 more, well over the 4096 bytes allowed for
        // what is written again.
        for (int i = 0; i < 1000; i++) {
            std::string text = "line " + std::to_string(i);
            WriteLine(text.c_str());
            written += text + "\r\n";
        }
        WriteText("  prompt: ");
        written += "  prompt: ";
        // Empties the recorded output, so that what is compared below is just what the resume
        // writes.
        fake::ClearOutput();
        ReadKey();
    });
    EXPECT_EQ(end, fake::Returned);
    const std::string& again = fake::Output();
    // An ASSERT, because cutting off Clear below makes sense only if the output really starts with
    // it.
    ASSERT_TRUE(again.starts_with(Clear)) << support::ShowBytes(again.substr(0, 40));
    std::string kept = again.substr(Clear.size());
    // Whole lines, the last ones, at least a screen's worth.
    EXPECT_TRUE(written.ends_with(kept));
    // The cut must fall at the start of a line; a piece such as "ne 612" would show that it went
    // through the middle of one.
    EXPECT_TRUE(kept.starts_with("line ")) << support::ShowBytes(kept.substr(0, 20));
    EXPECT_GE(kept.size(), 2048u);
    EXPECT_LE(kept.size(), 4096u);
}

// Fatal returns the exit code and does not end the process itself, so callers have to return its
// result.
TEST(Fatal, WritesOneLineAfterTheCallersTextAndEndsWith9) {
    fake::UseConsole(In("x"));
    int end = fake::RunToEnd(
        [] {
            WriteText("tex.exe ");
            return Fatal("file error");
        },
        fake::Returned);
    EXPECT_EQ(end, ExitFatal);
    // Checked against the plain number as well, so that changing the constant does not go
    // unnoticed.
    EXPECT_EQ(end, 9);
    EXPECT_EQ(fake::Output(), "tex.exe ! file error\r\n");
    EXPECT_EQ(fake::InputLeft(), 1u) << "Fatal reads no key";

    fake::UseConsole("");
    end = fake::RunToEnd([] { return Fatal("incorrect version or defective"); }, fake::Returned);
    EXPECT_EQ(end, 9);
    EXPECT_EQ(fake::Output(), "! incorrect version or defective\r\n");
}

// The exit code is the error number itself, while the text pads it with zeros: 6 ends with 6 but
// shows "006". The wording between the number and the program's name is left open here.
TEST(RuntimeError, WritesTheNumberInThreeDigitsAndEndsWithIt) {
    struct {
        int Number;
        const char* Digits;
    } cases[] = {{2, "002"}, {6, "006"}, {29, "029"}, {101, "101"}, {150, "150"}, {162, "162"}};
    for (const auto& c : cases) {
        fake::UseConsole("");
        int end = fake::RunToEnd([&] { return RuntimeError(c.Number, "Close", "initex.exe"); },
                                 fake::Returned);
        const std::string& out = fake::Output();
        const std::string head = std::string("Runtime error ") + c.Digits + " at ";
        EXPECT_EQ(end, c.Number);
        EXPECT_EQ(out.substr(0, head.size()), head) << out;
        // Has to hold before the last three characters are cut out; on a shorter text, size() - 3
        // could wrap round to a huge position.
        ASSERT_GE(out.size(), head.size() + 3) << out;
        EXPECT_EQ(out.substr(out.size() - 3), ".\r\n") << out;
        // The first LF is also the last character, so there is no second line.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
        EXPECT_NE(out.find("initex.exe", head.size()), std::string::npos) << out;
    }
}

TEST(Console, OutputPrimitivesWriteExactlyTheirBytes) {
    fake::UseConsole("");
    WriteText("ab");
    ClearScreen();
    WriteLine();
    WriteLine(" x ");
    Beep();
    WriteText("");
    WriteChar(0);
    // The NUL is added as a counted string because a literal would end at it. No body is run here,
    // so Output must also show text for which no wait or end has come yet.
    EXPECT_EQ(fake::Output(), "ab" + unit::ClearScreen() + "\r\n x \r\n\a" + std::string(1, '\0'));
}

// The port's calls one a line, the bytes of each write escaped, so that a
// difference shows as a line of the diff; a run of reads is one line.
std::string Shown(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& call : calls) {
        if (call == fake::SignalsReleased) {
            out += call + "\n";
            continue;
        }
        // Compares the end of out with this marker and its newline, and adds the marker only if it
        // is not already the last line. The size is tested first, since the start position would
        // otherwise wrap below zero.
        if (call == fake::BlockingRead) {
            // A run of reads (the bytes of a line) is one wait.
            if (out.size() < call.size() + 1 ||
                out.compare(out.size() - call.size() - 1, call.size(), call) != 0) {
                out += call + "\n";
            }
            continue;
        }
        // The length stands in front so that two writes differ visibly even when a long text is
        // hard to compare by eye.
        out += "write " + std::to_string(call.size()) + ": " + support::ShowBytes(call) + "\n";
    }
    return out;
}

// Screen output goes out in one write before each wait for input and before
// each end, and not at all between keys that were typed ahead.
TEST(ScreenOutput, GoesOutInOneWriteBeforeEachWaitAndEachEnd) {
    const std::string cleared = unit::ClearScreen();
    // Calls lists writes and markers in order, so it pins where the output is split, which the
    // joined text of Output cannot show.
    struct Case {
        const char* Name;
        std::vector<int> Input;
        std::function<int()> Body;
        std::vector<std::string> Calls;
        int Exit;
    };
    // A Pause before a key forces a real wait and so a write; keys typed ahead cause neither, and
    // "one", "two" and "three" then leave as a single write at the end.
    const Case cases[] = {
        {"keys that come after a wait",
         Pause + In("a") + Pause + In("b"),
         [] {
             ClearScreen();
             WriteLine("one");
             // Right-aligned in ten columns: nine blanks and the 7.
             WriteNumber(7, 10);
             ReadKey();
             WriteText("two");
             Beep();
             ReadKey();
             WriteLine("three");
             return ExitOk;
         },
         {cleared + "one\r\n         7", fake::BlockingRead, "two\a", fake::BlockingRead,
          "three\r\n"},
         ExitOk},
        {"keys typed ahead",
         In("ab") + Pause,
         [] {
             WriteText("one");
             ReadKey();
             WriteText("two");
             ReadKey();
             WriteText("three");
             return ExitOk;
         },
         {"onetwothree"},
         ExitOk},
        {"a typed line",
         Pause + In("c:\\x\r"),
         [] {
             uint8_t line[8];
             WriteText("Enter: ");
             ReadLine(line, 8);
             WriteLine("done");
             return Fatal("stop");
         },
         {"Enter: ", fake::BlockingRead, "done\r\n! stop\r\n"},
         ExitFatal},
        {"end of input",
         Pause,
         [] {
             WriteText("Choose: ");
             return EndOf(ReadKey());
         },
         {"Choose: ", fake::BlockingRead},
         ExitBreak},
        {"signals held while files change",
         Pause + In("a"),
         [] {
             // With no signal arriving, holding and releasing write nothing by themselves, so the
             // release is recorded before the single write that holds all three words.
             WriteText("one");
             HoldSignals();
             WriteText("two");
             ReleaseSignals();
             WriteText("three");
             ReadKey();
             return ExitOk;
         },
         {fake::SignalsReleased, "onetwothree", fake::BlockingRead},
         ExitOk},
        {"a signal comes while they are held",
         {},
         [] {
             WriteText("one");
             HoldSignals();
             WriteText("two");
             // A signal that arrives during the hold changes the order: "onetwo" has to be out
             // before the signals are released, and "three" follows in a write of its own.
             fake::SignalWhileHeld();
             ReleaseSignals();
             WriteText("three");
             return ExitOk;
         },
         {"onetwo", fake::SignalsReleased, "three"},
         ExitOk},
        {"run-time error",
         {},
         [] {
             WriteText("x");
             return RuntimeError(5, "close", "tex.exe");
         },
         {"xRuntime error 005 at close of tex.exe.\r\n"},
         5},
        {"more than the collected output holds",
         {},
         [] {
             // The collected output goes out when 4096 bytes are full, without a wait or an end;
             // the remaining 904 follow at the end.
             for (int i = 0; i < 5000; i++) {
                 WriteChar('z');
             }
             return ExitOk;
         },
         {std::string(4096, 'z'), std::string(5000 - 4096, 'z')},
         ExitOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fake::UseConsole(c.Input);
        EXPECT_EQ(fake::RunToEnd(c.Body, fake::Returned), c.Exit);
        EXPECT_EQ(Shown(fake::PortCalls()), Shown(c.Calls));
    }
}

}  // namespace
