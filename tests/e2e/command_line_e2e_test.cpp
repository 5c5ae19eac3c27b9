// The command line, run on generated distributions: usage errors, help and
// version, --show on every kind of file, --dir giving exactly the files the
// dialogue gives, refusals that leave everything as it was, dry runs, and
// scripted runs that never touch standard input. Every run compares whole
// standard output, whole standard error, the exit code and all four files,
// bytes and modification times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"

namespace {

using namespace e2e;
using sample::DistributionSpec;

// ---------------------------------------------------------------------------
// One scripted run and what it left.

// Table rows print as their names.
template <typename Case>
concept NamedCase = requires(const Case& c) {
    std::string(c.Name);
};
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

// The text of an executable's field now.
std::string FieldNow(const Distribution& d, sample::DistributionFile file) {
    const sample::ExecutableSpec& spec = file == sample::TexExe ? d.Spec().Tex : d.Spec().IniTex;
    return sample::ReadFieldText(sample::ReadWholeFile(d.PathOf(file)), sample::FieldOffset(spec));
}

// ---------------------------------------------------------------------------
// Usage errors: a line and the hint on standard error, exit code 2, nothing
// on standard output, nothing read or written.

struct UsageCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;  // the first line, without "orvexset: " and LF
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, ExitsWithTwoAndTouchesNothing) {
    const UsageCase& c = GetParam();
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    Result r = RunIn(d.Dir(), c.Args);
    EXPECT_TRUE(Ran(r, 2, "", "orvexset: " + c.Message + "\n" + kHint));
    EXPECT_TRUE(d.AllUnchanged());
}

const std::string k64 = std::string(64, 'a');
// 63 characters, blanks up to the field's end and past it, then a character:
// too long, though the field's 66 bytes alone would trim to 63.
const std::string kTailPastTheField = "c:\\" + std::string(60, 'a') + "     x";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageError,
    ::testing::Values(
        UsageCase{"UnknownLongOption", {"--shw"}, "unknown option '--shw'"},
        UsageCase{"UnknownShortOption", {"-x"}, "unknown option '-x'"},
        // Near --drive, and with a value that --drive would take.
        UsageCase{"UnknownLongOptionWithAValue", {"--drx", "e"}, "unknown option '--drx'"},
        UsageCase{
            "PlainArgument",
            {"tex.exe"},
            "unexpected argument 'tex.exe' (folders go with --show, --dir, --drive or --restore)"},
        UsageCase{"DirWithoutValue", {"--dir"}, "option '--dir' needs a value"},
        UsageCase{"CWithoutValue", {"--show", "-C"}, "option '-C' needs a value"},
        UsageCase{"ShowAndDir",
                  {"--show", "--dir", "d:\\"},
                  "only one of --show, --dir, --drive and --restore at a time"},
        UsageCase{"DirTwice",
                  {"--dir", "d:\\", "--dir=e:\\"},
                  "only one of --show, --dir, --drive and --restore at a time"},
        UsageCase{"ShowTwice",
                  {"--show", "--show"},
                  "only one of --show, --dir, --drive and --restore at a time"},
        UsageCase{"DriveWithoutValue", {"--drive"}, "option '--drive' needs a value"},
        UsageCase{"DriveOfTwoLetters", {"--drive", "ee"}, "--drive takes one letter, not 'ee'"},
        UsageCase{"DriveDigit", {"--drive=5"}, "--drive takes one letter, not '5'"},
        // The letter is taken with its colon alone, not with anything more.
        UsageCase{
            "DriveWithColonAndMore", {"--drive", "e:x"}, "--drive takes one letter, not 'e:x'"},
        UsageCase{"DriveWithColonAndBackslash",
                  {"--drive", "e:\\"},
                  "--drive takes one letter, not 'e:\\'"},
        UsageCase{"DriveColonAlone", {"--drive", ":"}, "--drive takes one letter, not ':'"},
        UsageCase{"DirAndDrive",
                  {"--dir", "d:\\", "--drive", "e"},
                  "only one of --show, --dir, --drive and --restore at a time"},
        UsageCase{"DirOfBlanks", {"--dir", "   "}, "--dir needs a directory, not '   '"},
        UsageCase{"DirEmpty", {"--dir="}, "--dir needs a directory, not ''"},
        UsageCase{"DirOf64Characters",
                  {"--dir", k64},
                  "--dir: at most 63 characters allowed, not '" + k64 + "'"},
        UsageCase{"DirWithTextPastTheField",
                  {"--dir", kTailPastTheField},
                  "--dir: at most 63 characters allowed, not '" + kTailPastTheField + "'"},
        // Not quoted back: the escape sequence would reach the terminal.
        UsageCase{"DirWithEscapeSequence",
                  {"--dir", "c:\\tex\x1b[2J"},
                  "--dir: no control characters allowed"},
        UsageCase{"DirWithTab", {"--dir", "c:\\te\tx"}, "--dir: no control characters allowed"},
        UsageCase{"RestoreAndDrive",
                  {"--restore", "--drive", "e"},
                  "only one of --show, --dir, --drive and --restore at a time"},
        // A number is taken after '=' only, as a backup names it.
        UsageCase{"RestoreEmptyNumber",
                  {"--restore="},
                  "--restore takes a backup number (1 to 4294967295), not ''"},
        UsageCase{"RestoreZero",
                  {"--restore=0"},
                  "--restore takes a backup number (1 to 4294967295), not '0'"},
        UsageCase{"RestoreLeadingZero",
                  {"--rest=01"},
                  "--restore takes a backup number (1 to 4294967295), not '01'"},
        UsageCase{"RestorePastTheNumbers",
                  {"--restore=4294967296"},
                  "--restore takes a backup number (1 to 4294967295), not '4294967296'"},
        UsageCase{"RestoreElevenDigits",
                  {"--restore=10000000001"},
                  "--restore takes a backup number (1 to 4294967295), not '10000000001'"},
        UsageCase{"RestoreNotANumber",
                  {"--restore=2x"},
                  "--restore takes a backup number (1 to 4294967295), not '2x'"},
        // A number as the word after --restore is its value mistyped, not a
        // folder: nothing is restored.
        UsageCase{"RestoreNumberAsNextWord",
                  {"--restore", "1"},
                  "--restore takes its number after '=': did you mean --restore=1?"},
        UsageCase{"RestoreAbbreviatedNumberAfterDryRun",
                  {"-n", "--rest", "12", "d1"},
                  "--restore takes its number after '=': did you mean --restore=12?"},
        // The hint names the mistake; the value is then checked as any other.
        UsageCase{"RestoreZeroAsNextWord",
                  {"--restore", "0"},
                  "--restore takes its number after '=': did you mean --restore=0?"},
        // An unquoted d:\tex\fmt, as the shell passes it on.
        UsageCase{"DirThatLostItsBackslashes",
                  {"--dir", "d:texfmt"},
                  "--dir: not a whole DOS directory (X:\\... or \\...): 'd:texfmt'\n"
                  "orvexset: quote the value: the shell took its backslashes"},
        UsageCase{"DirRelativeToADriveWithABackslash",
                  {"--dir", "d:tex\\fmt"},
                  "--dir: not a whole DOS directory (X:\\... or \\...): 'd:tex\\fmt'"},
        UsageCase{"DirOfADriveAlone",
                  {"--dir", "d:"},
                  "--dir: not a whole DOS directory (X:\\... or \\...): 'd:'"},
        UsageCase{"RestoreWithBackup", {"-b", "--restore"}, "-b goes with --dir or --drive"},
        UsageCase{"DryRunAlone", {"-n"}, "-n goes with --dir, --drive or --restore"},
        UsageCase{
            "DryRunWithShow", {"--dry-run", "--show"}, "-n goes with --dir, --drive or --restore"},
        // A valid change and then a bad option: the whole line is read before
        // any file is.
        UsageCase{
            "BadOptionAfterValidDir", {"--dir", "d:\\new", "--bogus"}, "unknown option '--bogus'"},
        // The forms of getopt_long.
        UsageCase{"AmbiguousAbbreviation",
                  {"--dr", "e"},
                  "option '--dr' is ambiguous; possibilities: '--drive' '--dry-run'"},
        UsageCase{"AmbiguousWithValue",
                  {"--show", "--d=e"},
                  "option '--d=e' is ambiguous; possibilities: '--dir' '--drive' '--dry-run'"},
        UsageCase{"ValueForAnOptionWithout", {"--show=yes"}, "option '--show' takes no value"},
        UsageCase{
            "ValueForAnAbbreviationWithout", {"--vers=1"}, "option '--version' takes no value"},
        UsageCase{"AbbreviatedWithoutValue", {"--dri"}, "option '--drive' needs a value"},
        UsageCase{"UnknownInABundle", {"-nx", "--drive", "e"}, "unknown option '-x'"},
        UsageCase{"UnknownInABundleAfterALongOption", {"--show", "-xn"}, "unknown option '-x'"},
        UsageCase{"CWithoutValueInABundle", {"-nC"}, "option '-C' needs a value"},
        UsageCase{"LongOptionWithOneDash", {"-show"}, "unknown option '-s'"},
        UsageCase{
            "OptionAfterDashDash",
            {"--", "--show"},
            "unexpected argument '--show' (folders go with --show, --dir, --drive or --restore)"},
        UsageCase{"OptionAfterAFolder",
                  {"--show", "d1", "--", "d2"},
                  "options go before the folders, not after them: '--'"},
        UsageCase{"LoneDash", {"-"}, "unexpected argument '-'"},
        // Options end at the first argument that is not one: --help after it
        // is not looked at.
        UsageCase{"ArgumentBeforeHelp",
                  {"--show", "x", "--help"},
                  "options go before the folders, not after them: '--help'"},
        // Bad values of a bundled or attached form, as of the plain one.
        UsageCase{"DriveAbbreviatedBadValue", {"--driv=ee"}, "--drive takes one letter, not 'ee'"}),
    ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// Help and version.

// The usage block of the README's command line section: the lines between
// the "```" lines that follow the line "Usage that --help prints:".
std::string ReadmeUsage() {
    std::ifstream in(ORVEXSET_README);
    std::string line, usage;
    bool found = false, inside = false;
    while (std::getline(in, line)) {
        if (!found) {
            found = line == "The usage that `--help` prints:";
        } else if (!inside) {
            inside = line == "```";
        } else if (line == "```") {
            return usage;
        } else {
            usage += line + "\n";
        }
    }
    return "";
}

struct InfoCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Help;  // else the version
};

class Information : public ::testing::TestWithParam<InfoCase> {};

TEST_P(Information, GoesToStandardOutputWithExitZero) {
    const InfoCase& c = GetParam();
    std::string want = c.Help ? ReadmeUsage() : "orvexset " ORVEXSET_VERSION "\n";
    ASSERT_FALSE(want.empty()) << "no usage block in " << ORVEXSET_README;
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), c.Args), 0, want, ""));
    EXPECT_TRUE(d.AllUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Information,
    ::testing::Values(InfoCase{"LongHelp", {"--help"}, true}, InfoCase{"ShortHelp", {"-h"}, true},
                      InfoCase{"HelpAfterAnAction", {"--show", "-h"}, true},
                      // What follows them is not looked at.
                      InfoCase{"HelpBeforeAnAction", {"--help", "--show"}, true},
                      InfoCase{"VersionBeforeAnAction", {"--version", "--drive", "x"}, false},
                      InfoCase{"Version", {"--version"}, false}),
    ::testing::PrintToStringParamName());

// On Windows /? is the help too; elsewhere it is an argument like any other.
TEST(Information, SlashQuestionMarkIsHelpOnWindowsOnly) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/?"}, {"-C", ".", "/?", "--bogus"}}) {
        Result r = RunIn(d.Dir(), args);
        if (ProgramRunsUnderWine()) {
            EXPECT_TRUE(Ran(r, 0, ReadmeUsage(), "")) << args.size();
        } else {
            EXPECT_TRUE(Ran(r, 2, "",
                            "orvexset: unexpected argument '/?' (folders go with --show, --dir, "
                            "--drive or --restore)\n" +
                                kHint))
                << args.size();
        }
    }
    // After -- it is an argument on every system.
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--", "/?"}), 2, "",
                    "orvexset: unexpected argument '/?' (folders go with --show, --dir, --drive or "
                    "--restore)\n" +
                        kHint));
    EXPECT_TRUE(d.AllUnchanged());
}

// ---------------------------------------------------------------------------
// The forms getopt_long takes: each gives exactly what its plain spelling
// gives, output, exit code and every file. The distribution is named NAME in
// `Args` and run from its parent; `Plain` runs inside it.

struct FormCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Plain;
};

class OptionForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(OptionForm, DoesWhatThePlainSpellingDoes) {
    const FormCase& c = GetParam();
    Distribution byForm, byPlain;
    ASSERT_TRUE(byForm.Made() && byPlain.Made());
    byForm.Snap();
    std::string parent = byForm.Dir().substr(0, byForm.Dir().rfind('/'));
    std::string name = byForm.Dir().substr(byForm.Dir().rfind('/') + 1);
    std::vector<std::string> args;
    for (std::string arg : c.Args) {
        size_t at = arg.find("NAME");
        if (at != std::string::npos) {
            arg.replace(at, 4, name);
        }
        args.push_back(arg);
    }
    Result plain = RunIn(byPlain.Dir(), c.Plain);
    ASSERT_EQ(plain.Status, ExitStatus::Code(0));
    ASSERT_FALSE(plain.Out.empty());
    EXPECT_TRUE(Ran(RunIn(parent, args), 0, plain.Out, ""));
    Snapshot form = byForm.Now(), other = byPlain.Now();
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(Unchanged(other.Files[i], form.Files[i])) << form.Paths[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionForm,
    ::testing::Values(
        FormCase{"DashDashEndsTheOptions", {"-C", "NAME", "--show", "--"}, {"--show"}},
        FormCase{"BundledWithValueAfter", {"-nC", "NAME", "--drive", "e"}, {"-n", "--drive", "e"}},
        FormCase{"BundledWithValueAttached", {"-nCNAME", "--drive=e"}, {"-n", "--drive", "e"}},
        FormCase{"ValueAfterEquals", {"-C", "NAME", "--dir=d:\\x"}, {"--dir", "d:\\x"}},
        FormCase{"FolderOperand", {"-n", "--drive", "e", "NAME"}, {"-n", "--drive", "e"}},
        FormCase{"FolderAfterDashDash", {"--show", "--", "NAME"}, {"--show"}},
        FormCase{
            "AbbreviatedOptions", {"-C", "NAME", "--dri", "e", "--dry"}, {"-n", "--drive", "e"}},
        FormCase{"AbbreviatedShowBeforeC", {"--sh", "-C", "NAME"}, {"--show"}},
        FormCase{"AbbreviatedDir", {"--di", "f:\\", "-CNAME"}, {"--dir", "f:\\"}},
        FormCase{"AbbreviatedDrive", {"-CNAME", "--driv", "e"}, {"--drive", "e"}},
        // A drive as DOS writes it, with its colon.
        FormCase{"DriveWithColon", {"-C", "NAME", "--drive", "E:"}, {"--drive", "e"}},
        FormCase{
            "DriveWithColonAttached", {"-C", "NAME", "-n", "--drive=e:"}, {"-n", "--drive", "E"}},
        FormCase{"HelpInABundle", {"-nh", "--bogus"}, {"--help"}},
        FormCase{"AbbreviatedVersion", {"--vers", "x"}, {"--version"}},
        FormCase{"HelpAfterDashC", {"-C", "NAME", "--he"}, {"--help"}}),
    ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// Arguments quoted in messages: control bytes escaped as a shell takes them
// back, a long one shortened; no control byte of an argument reaches
// standard error as it is.

struct QuotedCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;  // the first line, without "orvexset: " and LF
    int Code = 2;         // 2 with the usage hint after the line
};

class QuotedArgument : public ::testing::TestWithParam<QuotedCase> {};

bool IsControlByte(unsigned char b) {
    return b < 32 || (b >= 127 && b < 160);
}

TEST_P(QuotedArgument, ShowsNoControlByteRaw) {
    const QuotedCase& c = GetParam();
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    Result r = RunIn(d.Dir(), c.Args);
    // Wine hands a Windows program its arguments in the ANSI code page, bytes
    // from 128 up turned into other characters or "?": the message then
    // quotes those, and only its safety is checked.
    bool highBytes = false;
    for (const std::string& arg : c.Args) {
        for (unsigned char b : arg) {
            highBytes = highBytes || b >= 128;
        }
    }
    if (highBytes && ProgramRunsUnderWine()) {
        EXPECT_EQ(r.Status, ExitStatus::Code(c.Code));
    } else {
        EXPECT_TRUE(
            Ran(r, c.Code, "", "orvexset: " + c.Message + "\n" + (c.Code == 2 ? kHint : "")));
    }
    for (size_t i = 0; i < r.Err.size(); i++) {
        unsigned char b = static_cast<unsigned char>(r.Err[i]);
        EXPECT_TRUE(!IsControlByte(b) || b == '\n')
            << "byte " << int(b) << " raw at " << i << ": " << Escape(r.Err);
    }
    EXPECT_TRUE(d.AllUnchanged());
}

const std::string k80 = std::string(80, 'a');

INSTANTIATE_TEST_SUITE_P(
    CommandLine, QuotedArgument,
    ::testing::Values(
        QuotedCase{"DriveTitleSequence",
                   {"--drive", "\x1b]2;PWNED\a"},
                   "--drive takes one letter, not $'\\e]2;PWNED\\a'"},
        QuotedCase{"DriveCsiOfC1",
                   {"--drive=\xc2\x9b"
                    "2J"},
                   "--drive takes one letter, not $'\xc2\\x9b"
                   "2J'"},
        QuotedCase{"DriveQuote", {"--drive", "it's"}, "--drive takes one letter, not 'it'\\''s'"},
        QuotedCase{"DriveLong",
                   {"--drive", std::string(200, 'b')},
                   "--drive takes one letter, not '" + std::string(80, 'b') + "'..."},
        QuotedCase{"UnknownLongOption", {"--x\x1b[2J\r"}, "unknown option $'--x\\e[2J\\r'"},
        QuotedCase{"UnknownShortOption", {"-\x9b"}, "unknown option $'-\\x9b'"},
        QuotedCase{"UnknownShortOptionInABundle", {"-n\x07"}, "unknown option $'-\\a'"},
        QuotedCase{"UnknownAfterAnAmbiguousPrefix", {"--dr\x1b"}, "unknown option $'--dr\\e'"},
        QuotedCase{"AmbiguousOptionWithValue",
                   {"--dr=\x1b[H"},
                   "option $'--dr=\\e[H' is ambiguous; possibilities: '--drive' '--dry-run'"},
        QuotedCase{"UnexpectedArgument",
                   {"\x1b[31mred\x7f"},
                   "unexpected argument $'\\e[31mred\\x7f' (folders go with --show, --dir, --drive "
                   "or --restore)"},
        QuotedCase{"UnexpectedArgumentLong",
                   {k80 + "\x1b[2J"},
                   "unexpected argument '" + k80 +
                       "'... (folders go with --show, --dir, --drive or --restore)"},
        QuotedCase{"DirectoryToEnter",
                   {"-C", "no\nwhere\x85"},
                   "cannot enter directory $'no\\nwhere\\x85': No such file or directory",
                   9},
        QuotedCase{"FolderToEnter",
                   {"--show", "no\nwhere\x85"},
                   "cannot enter directory $'no\\nwhere\\x85': No such file or directory",
                   9},
        // The whole of --dir's value is looked at, however long.
        QuotedCase{"DirWithControlBytesFarPastTheField",
                   {"--dir", "c:\\x" + std::string(252, ' ') + "\x1b[31mEVIL"},
                   "--dir: no control characters allowed"},
        QuotedCase{"DirWithCharacterDosRefuses",
                   {"--dir", "c:\\x\xa0"},
                   "--dir: a character DOS does not allow in a name: 'c:\\x\xa0'"},
        QuotedCase{"DirTooLong",
                   {"--dir", std::string(70, 'a') + "\xa0"},
                   "--dir: at most 63 characters allowed, not '" + std::string(70, 'a') + "\xa0'"}),
    ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// --show: one line per file, nothing opened for writing.

struct ShowCase {
    const char* Name;
    std::function<void(DistributionSpec&)> Spec;
    std::function<void(const Distribution&)> Arrange;  // after the files are made
    std::string Out;
    int Code;
};

const std::string kAllAccepted =
    "tex.exe: C:\\TEX\\FMT\\\n"
    "initex.exe: C:\\TEX\\FMT\\\n"
    "tex.poo: input C: font C:\n"
    "nohelp.poo: input C: font C:\n";

void NoChange(DistributionSpec&) {}
void Nothing(const Distribution&) {}

void Remove(const Distribution& d, sample::DistributionFile file) {
    ASSERT_EQ(unlink(d.PathOf(file).c_str()), 0);
}

void MakeReadOnly(const Distribution& d, sample::DistributionFile file) {
    ASSERT_EQ(chmod(d.PathOf(file).c_str(), 0444), 0);
}

// A good tex.poo in formats, beside the one here that `replace` then spoils.
void GoodPoolInFormatsAnd(const Distribution& d,
                          const std::function<void(const std::string&)>& replace) {
    ASSERT_EQ(mkdir((d.Dir() + "/formats").c_str(), 0755), 0);
    std::vector<uint8_t> pool = sample::ReadWholeFile(d.PathOf(sample::TexPool));
    ASSERT_TRUE(sample::WriteFileWithTime(d.Dir() + "/formats/tex.poo", pool, 1200000000, 5));
    replace(d.PathOf(sample::TexPool));
}

// tex.poo refused for `reason`, the other three as they are.
std::string TexPoolRefused(const std::string& reason) {
    return "tex.exe: C:\\TEX\\FMT\\\n"
           "initex.exe: C:\\TEX\\FMT\\\n"
           "tex.poo: ! " +
           reason + "\nnohelp.poo: input C: font C:\n";
}

class Show : public ::testing::TestWithParam<ShowCase> {};

TEST_P(Show, TellsEachFileAndChangesNothing) {
    const ShowCase& c = GetParam();
    DistributionSpec spec;
    c.Spec(spec);
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    c.Arrange(d);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    d.Snap();
    // The Windows program names the path with its own separator.
    std::string out = c.Out;
    if (ProgramRunsUnderWine()) {
        for (const char* dir : {"formats/", "FORMATS/"}) {
            for (size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at)) {
                out[at + 7] = '\\';
            }
        }
    }
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--show"}), c.Code, out, ""));
    EXPECT_TRUE(d.AllUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Show,
    ::testing::Values(
        ShowCase{"AllAccepted", NoChange, Nothing, kAllAccepted, 0},
        ShowCase{"EachFileItsOwnSettings",
                 [](DistributionSpec& s) {
                     s.IniTex.Directory = "D:\\OTHER\\";
                     s.TexPool.InputsDrive = 'E';
                     s.NoHelpPool.FontsDrive = 'F';
                     s.NoHelpPool.CrLf = false;
                 },
                 Nothing,
                 "tex.exe: C:\\TEX\\FMT\\\n"
                 "initex.exe: D:\\OTHER\\\n"
                 "tex.poo: input E: font C:\n"
                 "nohelp.poo: input C: font F:\n",
                 0},
        // A crafted directory cannot drive the terminal: its control bytes show as "?".
        ShowCase{"ControlBytesInADirectory",
                 [](DistributionSpec& s) { s.Tex.Directory = "C:\\\x1b]0;x\a\r\x7f\\"; }, Nothing,
                 "tex.exe: C:\\?]0;x???\\\n"
                 "initex.exe: C:\\TEX\\FMT\\\n"
                 "tex.poo: input C: font C:\n"
                 "nohelp.poo: input C: font C:\n",
                 0},
        ShowCase{"PoolsInFormats", [](DistributionSpec& s) { s.PoolsInFormats = true; }, Nothing,
                 "tex.exe: C:\\TEX\\FMT\\\n"
                 "initex.exe: C:\\TEX\\FMT\\\n"
                 "tex.poo: input C: font C: at formats/tex.poo\n"
                 "nohelp.poo: input C: font C: at formats/nohelp.poo\n",
                 0},
        ShowCase{"UpperCaseNamesInFormats",
                 [](DistributionSpec& s) { s.PoolsInFormats = s.UpperCaseNames = true; }, Nothing,
                 "tex.exe: C:\\TEX\\FMT\\\n"
                 "initex.exe: C:\\TEX\\FMT\\\n"
                 "tex.poo: input C: font C: at FORMATS/TEX.POO\n"
                 "nohelp.poo: input C: font C: at FORMATS/NOHELP.POO\n",
                 0},
        ShowCase{"RefusedFiles",
                 [](DistributionSpec& s) {
                     s.IniTex.BannerTypoAt = 20;
                     s.TexPool.InputsDigits = "15";
                 },
                 Nothing,
                 "tex.exe: C:\\TEX\\FMT\\\n"
                 "initex.exe: ! incorrect version or defective\n"
                 "tex.poo: ! invalid pool file\n"
                 "nohelp.poo: input C: font C:\n",
                 9},
        ShowCase{"MissingFiles", [](DistributionSpec& s) { s.WithPools = false; },
                 [](const Distribution& d) { Remove(d, sample::TexExe); },
                 "tex.exe: ! not found (looked for tex.exe)\n"
                 "initex.exe: C:\\TEX\\FMT\\\n"
                 "tex.poo: ! not found (looked for tex.poo and formats/tex.poo)\n"
                 "nohelp.poo: ! not found (looked for nohelp.poo and formats/nohelp.poo)\n",
                 9},
        ShowCase{"ReadOnlyFiles", NoChange,
                 [](const Distribution& d) {
                     MakeReadOnly(d, sample::IniTexExe);
                     MakeReadOnly(d, sample::NoHelpPool);
                 },
                 "tex.exe: C:\\TEX\\FMT\\\n"
                 "initex.exe: C:\\TEX\\FMT\\ ! cannot be written: Permission denied\n"
                 "tex.poo: input C: font C:\n"
                 "nohelp.poo: input C: font C: ! cannot be written: Permission denied\n",
                 9},
        // A tex.poo here that cannot be patched is told as such, not passed
        // over for the one in formats.
        ShowCase{"DirectoryNamedTexPoo", NoChange,
                 [](const Distribution& d) {
                     GoodPoolInFormatsAnd(d, [](const std::string& path) {
                         ASSERT_EQ(unlink(path.c_str()), 0);
                         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                     });
                 },
                 TexPoolRefused("cannot be written: not a regular file"), 9},
        ShowCase{"ReadOnlyTexPoo", NoChange,
                 [](const Distribution& d) {
                     GoodPoolInFormatsAnd(d, [](const std::string& path) {
                         ASSERT_EQ(chmod(path.c_str(), 0444), 0);
                     });
                 },
                 "tex.exe: C:\\TEX\\FMT\\\n"
                 "initex.exe: C:\\TEX\\FMT\\\n"
                 "tex.poo: input C: font C: ! cannot be written: Permission denied\n"
                 "nohelp.poo: input C: font C:\n",
                 9},
        ShowCase{"DanglingLinkNamedTexPoo", NoChange,
                 [](const Distribution& d) {
                     E2E_SKIP_UNDER_WINE("to wine a POSIX link that leads nowhere is no entry");
                     GoodPoolInFormatsAnd(d, [](const std::string& path) {
                         ASSERT_EQ(unlink(path.c_str()), 0);
                         ASSERT_EQ(symlink("nowhere", path.c_str()), 0);
                     });
                 },
                 TexPoolRefused("not found (looked for tex.poo)"), 9},
        // The files in a directory that cannot be written can still be
        // patched in place.
        ShowCase{"ReadOnlyDirectory", NoChange,
                 [](const Distribution& d) { ASSERT_EQ(chmod(d.Dir().c_str(), 0555), 0); },
                 kAllAccepted, 0}),
    ::testing::PrintToStringParamName());

// A directory and a FIFO in place of two files: refused, never waited on.
TEST(ShowSettings, NotRegularFilesAreRefusedWithoutWaiting) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    Remove(d, sample::TexExe);
    ASSERT_EQ(mkdir(d.PathOf(sample::TexExe).c_str(), 0755), 0);
    Remove(d, sample::TexPool);
    ASSERT_EQ(mkfifo(d.PathOf(sample::TexPool).c_str(), 0644), 0);
    // Windows has no FIFO: to the Windows program under wine its open fails
    // as a device failure.
    const std::string fifo = ProgramRunsUnderWine() ? "Input/output error" : "not a regular file";
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--show"}), 9,
                    "tex.exe: ! cannot be written: not a regular file\n"
                    "initex.exe: C:\\TEX\\FMT\\\n"
                    "tex.poo: ! cannot be written: " +
                        fifo + "\nnohelp.poo: input C: font C:\n",
                    ""));
    for (sample::DistributionFile file : {sample::IniTexExe, sample::NoHelpPool}) {
        FileState now = StateOf(d.PathOf(file));
        EXPECT_TRUE(Unchanged(d.Before().Files[file], now)) << d.PathOf(file);
    }
}

// -C: the same from another directory, relative steps taken one after the
// other.
TEST(WorkDirectory, EachDashCIsTakenFromTheOneBefore) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    std::string parent = d.Dir().substr(0, d.Dir().rfind('/'));
    std::string name = d.Dir().substr(d.Dir().rfind('/') + 1);
    EXPECT_TRUE(Ran(RunIn("/", {"-C", parent, "--show", "-C" + name}), 0, kAllAccepted, ""));
    EXPECT_TRUE(d.AllUnchanged());
}

// -C alone: the dialogue, in that directory.
TEST(WorkDirectory, DialogueRunsInTheDirectoryGiven) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    Session s(ProgramIn("/", {.args = {"-C", d.Dir()}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.Send("xpeyqq"));
    ASSERT_TRUE(s.CloseInput());
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << s.Log();
    EXPECT_EQ(s.Transcript().substr(0, StartupScreen().size()), StartupScreen());
    EXPECT_EQ(FieldNow(d, sample::TexExe), "E:\\TEX\\FMT\\");
    EXPECT_EQ(FieldNow(d, sample::IniTexExe), "E:\\TEX\\FMT\\");
}

// ---------------------------------------------------------------------------
// --dir: exactly the files that D, the same line, and S give.

// The dialogue: any key, D, the line, S, Q; through a pipe.
Result RunDialogue(const std::string& dir, const std::string& line) {
    return RunIn(dir, {}, ORVEXSET_BINARY, "xd" + line + "\rsq");
}

struct DirCase {
    const char* Name;
    std::string Path;       // as given on the command line and typed in the dialogue
    std::string Field;      // the text both executables then hold
    std::string Tail = "";  // the typed bytes that stay behind it in the field
};

// The files as they were, with both executables' fields replaced by `field`
// and, when `drive` is set, both pool files' drive letters by it.
Snapshot Expected(const Distribution& d, const std::vector<uint8_t>& field, char drive = 0) {
    Snapshot want = d.Before();
    if (!field.empty()) {
        for (auto [file, exe] : {std::pair{sample::TexExe, &d.Spec().Tex},
                                 std::pair{sample::IniTexExe, &d.Spec().IniTex}}) {
            std::copy(
                field.begin(), field.end(),
                want.Files[file].Bytes.begin() + static_cast<long>(sample::FieldOffset(*exe)));
        }
    }
    if (drive != 0) {
        for (auto [file, pool] : {std::pair{sample::TexPool, &d.Spec().TexPool},
                                  std::pair{sample::NoHelpPool, &d.Spec().NoHelpPool}}) {
            want.Files[file].Bytes.at(static_cast<size_t>(pool->InputsDriveOffset)) = drive;
            want.Files[file].Bytes.at(static_cast<size_t>(sample::FontsDriveOffset(*pool))) = drive;
        }
    }
    return want;
}

// Every file byte for byte and stamp for stamp as `want`.
void ExpectFiles(const Distribution& d, const Snapshot& want) {
    Snapshot now = d.Now();
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(Unchanged(want.Files[i], now.Files[i]))
            << now.Paths[i] << " (\"from\" is what the run should have left)";
    }
}

class SetDirectory : public ::testing::TestWithParam<DirCase> {};

TEST_P(SetDirectory, WritesWhatTheDialoguesSaveWrites) {
    const DirCase& c = GetParam();
    DistributionSpec spec;
    spec.IniTex.Directory = "D:\\INI\\";
    Distribution byDialogue(spec), byOption(spec);
    ASSERT_TRUE(byDialogue.Made() && byOption.Made());
    byOption.Snap();

    ASSERT_EQ(RunDialogue(byDialogue.Dir(), c.Path).Status, ExitStatus::Code(0));
    EXPECT_TRUE(Ran(RunIn("/", {"-C", byOption.Dir(), "--dir", c.Path}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> " + c.Field + "\n" + "initex.exe: D:\\INI\\ -> " +
                        c.Field + "\n",
                    ""));

    EXPECT_EQ(FieldNow(byOption, sample::TexExe), c.Field);
    EXPECT_EQ(FieldNow(byOption, sample::IniTexExe), c.Field);
    ExpectFiles(byOption, Expected(byOption, FieldBytes(c.Field, c.Tail)));
    Snapshot dialogue = byDialogue.Now(), option = byOption.Now();
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(Unchanged(dialogue.Files[i], option.Files[i]))
            << option.Paths[i] << " (\"from\" is what the dialogue left)";
    }
    // Only the fields changed, and every stamp is kept.
    EXPECT_TRUE(
        ChangedOnlyWithin(byOption.Before().Files[0], option.Files[0], {FieldRange(spec.Tex)}));
    EXPECT_TRUE(
        ChangedOnlyWithin(byOption.Before().Files[1], option.Files[1], {FieldRange(spec.IniTex)}));
}

// 63 characters of DOS names of eight.
const std::string k63 = "C:\\" + Repeat("XXXXXXXX\\", 6) + "XXXXXX";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SetDirectory,
    ::testing::Values(DirCase{"PathCompleted", "d:\\tex\\formats", "D:\\TEX\\FORMATS\\"},
                      DirCase{"TrailingBackslashKept", "c:\\formats\\", "C:\\FORMATS\\"},
                      // Trimmed blanks stay behind the text in the field.
                      DirCase{"TrailingBlanks", "d:\\x   ", "D:\\X\\", "  "},
                      DirCase{"SixtyThreeCharacters", k63, k63 + "\\"},
                      DirCase{"SixtyThreeAndBlanks", k63 + std::string(100, ' '), k63 + "\\", " "}),
    ::testing::PrintToStringParamName());

// A dry run checks and tells, and writes nothing.
TEST(DryRun, TellsTheChangeAndWritesNothing) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-n", "--dir", "d:\\new"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (not written)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (not written)\n",
                    ""));
    EXPECT_TRUE(d.AllUnchanged());
}

// ---------------------------------------------------------------------------
// Refusals: when any file the change needs is missing or refused, every
// problem is told and nothing at all is written, dry run or not.

struct RefusalCase {
    const char* Name;
    std::function<void(DistributionSpec&)> Spec;
    std::function<void(const Distribution&)> Arrange;
    std::vector<std::string> Args;
    std::string Err;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, ExitsWithNineAndWritesNothing) {
    const RefusalCase& c = GetParam();
    DistributionSpec spec;
    c.Spec(spec);
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    c.Arrange(d);
    d.Snap();
    // The Windows program names the path with its own separator.
    std::string err = c.Err;
    if (ProgramRunsUnderWine()) {
        for (size_t at = err.find("formats/"); at != std::string::npos;
             at = err.find("formats/", at)) {
            err[at + 7] = '\\';
        }
    }
    EXPECT_TRUE(Ran(RunIn(d.Dir(), c.Args), 9, "", err));
    EXPECT_TRUE(d.AllUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusal,
    ::testing::Values(RefusalCase{"SecondExecutableRefused",
                                  [](DistributionSpec& s) { s.IniTex.OmitSpacing = true; },
                                  Nothing,
                                  {"--dir", "d:\\new"},
                                  "orvexset: initex.exe: incorrect version or defective\n"},
                      RefusalCase{"FirstExecutableMissing",
                                  NoChange,
                                  [](const Distribution& d) { Remove(d, sample::TexExe); },
                                  {"--dir", "d:\\new"},
                                  "orvexset: tex.exe: not found (looked for tex.exe)\n"},
                      RefusalCase{"BothReadOnly",
                                  NoChange,
                                  [](const Distribution& d) {
                                      MakeReadOnly(d, sample::TexExe);
                                      MakeReadOnly(d, sample::IniTexExe);
                                  },
                                  {"--dir", "d:\\new"},
                                  "orvexset: tex.exe: cannot be written: Permission denied\n"
                                  "orvexset: initex.exe: cannot be written: Permission "
                                  "denied\n"},
                      // The dialogue would patch the pool files before it looks at the
                      // executables; here nothing is written.
                      RefusalCase{"ExecutableRefusedAfterPoolsPassed",
                                  [](DistributionSpec& s) { s.IniTex.BannerTypoAt = 7; },
                                  Nothing,
                                  {"--drive", "e"},
                                  "orvexset: initex.exe: incorrect version or defective\n"},
                      RefusalCase{"PoolFileMissing",
                                  NoChange,
                                  [](const Distribution& d) { Remove(d, sample::TexPool); },
                                  {"--drive", "e"},
                                  "orvexset: tex.poo: not found (looked for tex.poo and "
                                  "formats/tex.poo)\n"},
                      RefusalCase{"PoolAndExecutableRefused",
                                  [](DistributionSpec& s) {
                                      s.NoHelpPool.FontsDigits = "17";
                                      s.Tex.OmitBanner = true;
                                  },
                                  Nothing,
                                  {"--drive", "e"},
                                  "orvexset: tex.exe: incorrect version or defective\n"
                                  "orvexset: nohelp.poo: invalid pool file\n"},
                      RefusalCase{"DryRunRefusedToo",
                                  [](DistributionSpec& s) { s.Tex.BannerTypoAt = 3; },
                                  Nothing,
                                  {"-n", "--dir", "d:\\new"},
                                  "orvexset: tex.exe: incorrect version or defective\n"}),
    ::testing::PrintToStringParamName());

// A file that cannot be read again right before its write is a file error,
// not a file changed: the first file's re-check stops the change, and the
// files after it are told as not written; nothing is written.
TEST(Recheck, ReadFailingIsAFileErrorAndWritesNothing) {
    E2E_SKIP_UNDER_WINE("a POSIX program with a failing file layer stands in for orvexset");
    const struct {
        std::vector<std::string> Args;
        std::string Err;
    } cases[] = {
        {{"--dir", "d:\\new"},
         "orvexset: tex.exe: file error\n"
         "orvexset: initex.exe: not written, since the change could not be completed\n"},
        {{"--drive", "e"},
         "orvexset: tex.exe: not written, since the change could not be completed\n"
         "orvexset: initex.exe: not written, since the change could not be completed\n"
         "orvexset: tex.poo: file error\n"
         "orvexset: nohelp.poo: not written, since the change could not be completed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        Distribution d;
        ASSERT_TRUE(d.Made());
        d.Snap();
        EXPECT_TRUE(Ran(RunIn(d.Dir(), c.Args, ORVEXSET_FAIL_RECHECK_BINARY), 9, "", c.Err));
        EXPECT_TRUE(d.AllUnchanged());
    }
}

// ---------------------------------------------------------------------------
// Files that the user may write but does not own: only the owner may set a
// file's time, so --show tells each as one that cannot be patched, and a
// change refuses them all before a byte is written.

class OtherUsersFiles : public OtherUsersFilesTest {
  protected:
    Result AsOtherUser(const std::vector<std::string>& args) {
        Session s(OtherUsersFilesTest::AsOtherUser({.args = args}));
        if (!s.Started()) {
            ADD_FAILURE() << "could not start: " << s.Error();
            return {};
        }
        ExitStatus status = s.WaitExit();
        return {status, s.Transcript(), s.Stderr()};
    }
};

const std::string kTimeCannotBeKept =
    ": its time of last change cannot be kept (another user owns it)";

TEST_F(OtherUsersFiles, ShowTellsThatNoneCanBePatched) {
    d_.Snap();
    EXPECT_TRUE(Ran(AsOtherUser({"--show"}), 9,
                    "tex.exe: C:\\TEX\\FMT\\ ! cannot be written" + kTimeCannotBeKept +
                        "\ninitex.exe: C:\\TEX\\FMT\\ ! cannot be written" + kTimeCannotBeKept +
                        "\ntex.poo: input C: font C: ! cannot be written" + kTimeCannotBeKept +
                        "\nnohelp.poo: input C: font C: ! cannot be written" + kTimeCannotBeKept +
                        "\n",
                    ""));
    EXPECT_TRUE(d_.AllUnchanged());
}

TEST_F(OtherUsersFiles, DriveRefusesThemAllAndWritesNothing) {
    d_.Snap();
    EXPECT_TRUE(Ran(AsOtherUser({"--drive", "e"}), 9, "",
                    "orvexset: tex.exe: cannot be written" + kTimeCannotBeKept +
                        "\norvexset: initex.exe: cannot be written" + kTimeCannotBeKept +
                        "\norvexset: tex.poo: cannot be written" + kTimeCannotBeKept +
                        "\norvexset: nohelp.poo: cannot be written" + kTimeCannotBeKept + "\n"));
    EXPECT_TRUE(d_.AllUnchanged());
}

// Root backing up another user's set-user-id executable (a package's
// script, say) gives no one more than the file gave: the backup is that
// user's, with the file's mode, and moving it back with mv gives back the
// file's bytes, owner, group, mode and time.
TEST_F(OtherUsersFiles, RootsBackupOfASetIdFileIsTheOwnersAndMovesBack) {
    GiveToOtherUser();
    const std::string tex = d_.PathOf(sample::TexExe);
    ASSERT_EQ(chmod(tex.c_str(), 04755), 0);
    d_.Snap();
    struct stat before;
    ASSERT_EQ(stat(tex.c_str(), &before), 0);
    EXPECT_TRUE(Ran(RunIn(d_.Dir(), {"-b", "--dir", "c:\\tex\\fmt2"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT2\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT2\\ (backup initex.exe.~1~)\n",
                    ""));
    for (const std::string& file : {tex, d_.PathOf(sample::IniTexExe)}) {
        struct stat original, backup;
        ASSERT_EQ(stat(file.c_str(), &original), 0);
        ASSERT_EQ(stat((file + ".~1~").c_str(), &backup), 0);
        EXPECT_EQ(backup.st_uid, static_cast<uid_t>(kUnprivilegedUid)) << file;
        EXPECT_EQ(backup.st_gid, static_cast<gid_t>(kUnprivilegedGid)) << file;
        EXPECT_EQ(backup.st_mode, original.st_mode) << file;
    }
    Result mv = RunIn(d_.Dir(), {"-c", "mv tex.exe.~1~ tex.exe && mv initex.exe.~1~ initex.exe"},
                      "/bin/sh");
    ASSERT_EQ(mv.Status, ExitStatus::Code(0)) << mv.Err;
    EXPECT_TRUE(d_.AllUnchanged());
    struct stat after;
    ASSERT_EQ(stat(tex.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

// Owned by that user, they can all be patched.
TEST_F(OtherUsersFiles, TheirOwnerMayPatchThem) {
    GiveToOtherUser();
    EXPECT_TRUE(Ran(AsOtherUser({"--show"}), 0, kAllAccepted, ""));
    EXPECT_TRUE(d_.AllUnchanged());
}

// Root may patch any user's files and keep their times.
TEST_F(OtherUsersFiles, RootMayPatchThem) {
    GiveToOtherUser();
    EXPECT_TRUE(Ran(RunIn(d_.Dir(), {"--show"}), 0, kAllAccepted, ""));
    EXPECT_TRUE(d_.AllUnchanged());
    EXPECT_TRUE(Ran(RunIn(d_.Dir(), {"--drive", "e"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
                    "tex.poo: input C: font C: -> input E: font E:\n"
                    "nohelp.poo: input C: font C: -> input E: font E:\n",
                    ""));
    ::ExpectFiles(d_, Expected(d_, FieldBytes("E:\\TEX\\FMT\\"), 'E'));
}

// ---------------------------------------------------------------------------
// What a write takes from a file and the program puts back: the set-id bits
// (cleared by a write of a process without the privilege to keep them) and
// file capabilities (dropped by every write).

// A version 2 capability record granting one capability (bind to a low
// port), effective: what setcap cap_net_bind_service+ep writes.
const std::vector<uint8_t> kCapability = {0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The file's capability record; empty when it has none.
std::vector<uint8_t> CapabilityOf(const std::string& path) {
    std::vector<uint8_t> value(64);
    ssize_t n = getxattr(path.c_str(), "security.capability", value.data(), value.size());
    value.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return value;
}

// Gives the file kCapability; false where the file system keeps none.
bool GiveCapability(const std::string& path) {
    return setxattr(path.c_str(), "security.capability", kCapability.data(), kCapability.size(),
                    0) == 0;
}

// The owner's change, and the restore after it, keep the set-user-id and
// set-group-id bits of the files they write, with their bytes and times.
TEST_F(OtherUsersFiles, TheOwnersChangeAndRestoreKeepTheSetIdBits) {
    GiveToOtherUser();
    const std::string tex = d_.PathOf(sample::TexExe);
    const std::string initex = d_.PathOf(sample::IniTexExe);
    ASSERT_EQ(chmod(tex.c_str(), 04755), 0);
    ASSERT_EQ(chmod(initex.c_str(), 02755), 0);
    d_.Snap();
    auto modes = [&] {
        struct stat a, b;
        EXPECT_EQ(stat(tex.c_str(), &a), 0);
        EXPECT_EQ(stat(initex.c_str(), &b), 0);
        return std::vector<unsigned>{a.st_mode & 07777u, b.st_mode & 07777u};
    };
    EXPECT_TRUE(Ran(AsOtherUser({"-b", "--dir", "c:\\tex\\fmt2"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT2\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT2\\ (backup initex.exe.~1~)\n",
                    ""));
    EXPECT_EQ(modes(), (std::vector<unsigned>{04755, 02755}));
    EXPECT_TRUE(Ran(AsOtherUser({"--restore"}), 0,
                    "tex.exe: C:\\TEX\\FMT2\\ -> C:\\TEX\\FMT\\ (from tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT2\\ -> C:\\TEX\\FMT\\ (from initex.exe.~1~)\n"
                    "tex.poo: left as it is (no tex.poo.~1~)\n"
                    "nohelp.poo: left as it is (no nohelp.poo.~1~)\n",
                    ""));
    EXPECT_EQ(modes(), (std::vector<unsigned>{04755, 02755}));
    EXPECT_TRUE(d_.AllUnchanged());
}

// What the owner could not put back after the write is refused at the
// check, with the reason, before anything is written: a set-group-id bit of
// a group the owner is not in, file capabilities, which only root may set.
TEST_F(OtherUsersFiles, WhatTheOwnerCouldNotPutBackIsRefusedAtTheCheck) {
    const std::string cannot = "orvexset: tex.exe: cannot be written: its ";
    const struct {
        const char* Name;
        std::function<bool(const std::string&)> Give;
        std::string Err;
    } cases[] = {
        {"set-group-id, a group not the owner's",
         [](const std::string& path) {
             return chown(path.c_str(), kUnprivilegedUid, 0) == 0 &&
                    chmod(path.c_str(), 02755) == 0;
         },
         cannot + "set-group-id bit cannot be kept (its group is not one of yours)\n"},
        {"file capabilities", GiveCapability,
         cannot + "file capabilities cannot be kept (only root may set them)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(d_.Remake());
        ASSERT_EQ(chmod(d_.Dir().c_str(), 0777), 0);
        GiveToOtherUser();
        const std::string tex = d_.PathOf(sample::TexExe);
        if (!c.Give(tex)) {
            GTEST_SKIP() << "the file system keeps no capabilities";
        }
        d_.Snap();
        struct stat before, after;
        ASSERT_EQ(stat(tex.c_str(), &before), 0);
        const std::vector<uint8_t> capability = CapabilityOf(tex);
        EXPECT_TRUE(Ran(AsOtherUser({"--dir", "c:\\tex\\fmt2"}), 9, "", c.Err));
        EXPECT_TRUE(
            Ran(AsOtherUser({"--show"}), 9,
                "tex.exe: C:\\TEX\\FMT\\ ! cannot be written: " + c.Err.substr(cannot.size() - 4) +
                    "initex.exe: C:\\TEX\\FMT\\\n"
                    "tex.poo: input C: font C:\nnohelp.poo: input C: font C:\n",
                ""));
        EXPECT_TRUE(d_.AllUnchanged());
        ASSERT_EQ(stat(tex.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(CapabilityOf(tex), capability);
    }
}

// Root keeps a file's capabilities: put back after the write drops them.
TEST_F(OtherUsersFiles, RootKeepsAFilesCapabilities) {
    GiveToOtherUser();
    const std::string tex = d_.PathOf(sample::TexExe);
    if (!GiveCapability(tex)) {
        GTEST_SKIP() << "the file system keeps no capabilities";
    }
    ASSERT_EQ(chmod(tex.c_str(), 0755), 0);
    d_.Snap();
    EXPECT_TRUE(Ran(RunIn(d_.Dir(), {"--dir", "c:\\tex\\fmt2"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT2\\\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT2\\\n",
                    ""));
    EXPECT_EQ(CapabilityOf(tex), kCapability);
    struct stat st;
    ASSERT_EQ(stat(tex.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777u, 0755u);
}

// ---------------------------------------------------------------------------
// --drive: exactly the files that P, the letter and Y give.

// The dialogue: any key, P, the letter, Y, then Q (twice, in case the
// command waits for a key after a message).
Result RunDiskDialogue(const std::string& dir, char letter) {
    return RunIn(dir, {}, ORVEXSET_BINARY, "xp" + std::string(1, letter) + "yqq");
}

struct DriveCase {
    const char* Name;
    std::function<void(DistributionSpec&)> Spec;
    std::string Letter;  // as given on the command line
    std::string Out;
    std::string Field = "";  // what both executables then hold; empty: left as they are
};

class SetDrive : public ::testing::TestWithParam<DriveCase> {};

TEST_P(SetDrive, WritesWhatTheDialoguesDiskCommandWrites) {
    const DriveCase& c = GetParam();
    DistributionSpec spec;
    c.Spec(spec);
    Distribution byDialogue(spec), byOption(spec);
    ASSERT_TRUE(byDialogue.Made() && byOption.Made());
    byOption.Snap();

    ASSERT_EQ(RunDiskDialogue(byDialogue.Dir(), c.Letter[0]).Status, ExitStatus::Code(0));
    EXPECT_TRUE(Ran(RunIn(byOption.Dir(), {"--drive", c.Letter}), 0, c.Out, ""));
    ExpectFiles(byOption,
                Expected(byOption, c.Field.empty() ? std::vector<uint8_t>{} : FieldBytes(c.Field),
                         static_cast<char>(std::toupper(c.Letter[0]))));

    Snapshot dialogue = byDialogue.Now(), option = byOption.Now();
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(Unchanged(dialogue.Files[i], option.Files[i]))
            << option.Paths[i] << " (\"from\" is what the dialogue left)";
    }
    // The pool files changed (their times kept), so the two runs did work.
    EXPECT_TRUE(ChangedOnlyWithin(byOption.Before().Files[2], option.Files[2],
                                  {PoolPatchRange(spec.TexPool)}));
    EXPECT_FALSE(Unchanged(byOption.Before().Files[2], option.Files[2]));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SetDrive,
    ::testing::Values(DriveCase{"AllFourMoved", NoChange, "e",
                                "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
                                "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
                                "tex.poo: input C: font C: -> input E: font E:\n"
                                "nohelp.poo: input C: font C: -> input E: font E:\n",
                                "E:\\TEX\\FMT\\"},
                      // initex.exe gets tex.exe's directory on the new drive, as P gives it.
                      DriveCase{"PoolsInFormatsInitexDirectoryDiffers",
                                [](DistributionSpec& s) {
                                    s.PoolsInFormats = true;
                                    s.IniTex.Directory = "D:\\INI\\";
                                    s.NoHelpPool.CrLf = false;
                                    s.TexPool.InputsDrive = 'G';
                                },
                                "F",
                                "tex.exe: C:\\TEX\\FMT\\ -> F:\\TEX\\FMT\\\n"
                                // Said, as the dialogue's warning says it.
                                "initex.exe: D:\\INI\\ -> F:\\TEX\\FMT\\ (tex.exe's directory "
                                "replaces its own)\n"
                                "tex.poo: input G: font C: -> input F: font F:\n"
                                "nohelp.poo: input C: font C: -> input F: font F:\n",
                                "F:\\TEX\\FMT\\"},
                      DriveCase{
                          "DirectoryWithoutDrive",
                          [](DistributionSpec& s) { s.Tex.Directory = "\\TEX\\FMT\\"; }, "e",
                          "tex.poo: input C: font C: -> input E: font E:\n"
                          "nohelp.poo: input C: font C: -> input E: font E:\n"
                          "tex.exe: no drive in the format directory; executables unchanged\n"}),
    ::testing::PrintToStringParamName());

TEST(DryRun, TellsTheDriveChangeAndWritesNothing) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--drive", "e", "-n"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (not written)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (not written)\n"
                    "tex.poo: input C: font C: -> input E: font E: (not written)\n"
                    "nohelp.poo: input C: font C: -> input E: font E: (not written)\n",
                    ""));
    EXPECT_TRUE(d.AllUnchanged());
}

// A read-only tex.poo is refused, not passed over for the one in formats.
TEST(SetDriveRefusal, ReadOnlyPoolFileIsNotSwappedForTheOneInFormats) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    std::string other = d.Dir() + "/formats/tex.poo";
    ASSERT_EQ(mkdir((d.Dir() + "/formats").c_str(), 0755), 0);
    std::vector<uint8_t> pool = sample::ReadWholeFile(d.PathOf(sample::TexPool));
    ASSERT_TRUE(sample::WriteFileWithTime(other, pool, 1200000000, 5));
    MakeReadOnly(d, sample::TexPool);
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--drive", "e"}), 9, "",
                    "orvexset: tex.poo: cannot be written: Permission denied\n"));
    EXPECT_TRUE(d.AllUnchanged());
    EXPECT_EQ(sample::ReadWholeFile(other), pool);
}

// ---------------------------------------------------------------------------
// Standard input: a scripted run reads none of it, whether it is at its
// end, closed, or holds keys typed ahead.

struct InputCase {
    const char* Name;
    std::string Shell;  // runs "$0" "$@" with standard input arranged
    std::string After;  // what the shell writes after the program
};

class StandardInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(StandardInput, HasNoEffectOnAScriptedRun) {
    E2E_SKIP_UNDER_WINE("starts the program from a POSIX shell, which runs the POSIX program");
    const InputCase& c = GetParam();
    Distribution shown, changed;
    ASSERT_TRUE(shown.Made() && changed.Made());
    shown.Snap();
    Result show = RunIn(shown.Dir(), {"-c", c.Shell, ORVEXSET_BINARY, "--show"}, "/bin/sh");
    EXPECT_TRUE(Ran(show, 0, kAllAccepted + c.After, ""));
    EXPECT_TRUE(shown.AllUnchanged());

    Result dir = RunIn(changed.Dir(), {"-c", c.Shell, ORVEXSET_BINARY, "--dir", "e:\\"}, "/bin/sh");
    EXPECT_TRUE(
        Ran(dir, 0,
            "tex.exe: C:\\TEX\\FMT\\ -> E:\\\ninitex.exe: C:\\TEX\\FMT\\ -> E:\\\n" + c.After, ""));
    EXPECT_EQ(FieldNow(changed, sample::TexExe), "E:\\");
    EXPECT_EQ(FieldNow(changed, sample::IniTexExe), "E:\\");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, StandardInput,
    ::testing::Values(InputCase{"AtItsEnd", "exec \"$0\" \"$@\" </dev/null", ""},
                      InputCase{"Closed", "exec \"$0\" \"$@\" <&-", ""},
                      // Keys waiting in a pipe are still there afterwards.
                      InputCase{"KeysLeftUnread",
                                "printf 'xdq\\r' | { \"$0\" \"$@\"; code=$?; cat; exit $code; }",
                                "xdq\r"}),
    ::testing::PrintToStringParamName());

// With standard error or output closed, no file opened takes its place: the
// lines that would go there reach no file.
TEST(ClosedStreams, ErrorLinesNeverLandInAFile) {
    E2E_SKIP_UNDER_WINE("starts the program from a POSIX shell, which runs the POSIX program");
    DistributionSpec spec;
    spec.IniTex.BannerTypoAt = 9;
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    d.Snap();
    Result r = RunIn(d.Dir(), {"-c", "exec \"$0\" \"$@\" 2>&-", ORVEXSET_BINARY, "--dir", "e:\\"},
                     "/bin/sh");
    EXPECT_TRUE(Ran(r, 9, "", ""));
    EXPECT_TRUE(d.AllUnchanged());
}

TEST(ClosedStreams, OutputLinesNeverLandInAFile) {
    E2E_SKIP_UNDER_WINE("starts the program from a POSIX shell, which runs the POSIX program");
    Distribution closed, normal;
    ASSERT_TRUE(closed.Made() && normal.Made());
    Result r = RunIn(closed.Dir(),
                     {"-c", "exec \"$0\" \"$@\" >&-", ORVEXSET_BINARY, "--drive", "e"}, "/bin/sh");
    EXPECT_TRUE(Ran(r, 0, "", ""));
    ASSERT_EQ(RunIn(normal.Dir(), {"--drive", "e"}).Status, ExitStatus::Code(0));
    Snapshot a = closed.Now(), b = normal.Now();
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(Unchanged(b.Files[i], a.Files[i])) << a.Paths[i];
    }
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written: a full disk is told, with its exit
// code; a reader that went away ends the output quietly. Neither changes
// what the run does to the files.

// The program with standard output a pipe whose read end is closed.
Result RunWithReaderGone(const std::string& dir, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    close(out[0]);
    std::vector<char*> argv;
    std::string program = ORVEXSET_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        if (chdir(dir.c_str()) == 0) {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::string errText;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        errText.append(buffer, static_cast<size_t>(n));
    }
    close(err[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ExitStatus status =
        WIFEXITED(raw) ? ExitStatus::Code(WEXITSTATUS(raw)) : ExitStatus::Killed(WTERMSIG(raw));
    return {status, "", errText};
}

struct OutputCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Changes;  // the run moves the distribution to drive E
    int OwnCode;   // the run's exit code with its output read
    int FullCode;  // with its output on a full disk
};

class OutputFailure : public ::testing::TestWithParam<OutputCase> {
  protected:
    void SetUp() override {
        E2E_SKIP_UNDER_WINE("starts the POSIX program with its output arranged");
    }
    // The files are those a run with its output read leaves.
    void ExpectFilesAsARunWithOutput(const Distribution& d) {
        const OutputCase& c = GetParam();
        Distribution reference;
        ASSERT_TRUE(reference.Made());
        if (c.Changes) {
            ASSERT_EQ(RunIn(reference.Dir(), c.Args).Status, ExitStatus::Code(c.OwnCode));
        } else {
            EXPECT_TRUE(d.AllUnchanged());
        }
        Snapshot now = d.Now(), want = reference.Now();
        for (int i = 0; i < 4; i++) {
            EXPECT_TRUE(Unchanged(want.Files[i], now.Files[i])) << now.Paths[i];
        }
    }
};

TEST_P(OutputFailure, OnAFullDiskIsToldWithItsExitCode) {
    const OutputCase& c = GetParam();
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", ORVEXSET_BINARY};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    EXPECT_TRUE(Ran(RunIn(d.Dir(), args, "/bin/sh"), c.FullCode, "",
                    "orvexset: write error: No space left on device\n"));
    ExpectFilesAsARunWithOutput(d);
}

TEST_P(OutputFailure, WithTheReaderGoneEndsQuietly) {
    const OutputCase& c = GetParam();
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    EXPECT_TRUE(Ran(RunWithReaderGone(d.Dir(), c.Args), c.OwnCode, "", ""));
    ExpectFilesAsARunWithOutput(d);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OutputFailure,
    ::testing::Values(OutputCase{"Show", {"--show"}, false, 0, 101},
                      OutputCase{"Help", {"--help"}, false, 0, 101},
                      OutputCase{"Version", {"--version"}, false, 0, 101},
                      OutputCase{"DryRun", {"-n", "--drive", "e"}, false, 0, 101},
                      OutputCase{"Drive", {"--drive", "e"}, true, 0, 101},
                      OutputCase{"Dir", {"--dir", "e:\\new"}, true, 0, 101},
                      // A run that failed on its own keeps its code.
                      OutputCase{"ShowOfMissingFiles", {"-C", "/", "--show"}, false, 9, 9}),
    ::testing::PrintToStringParamName());

// Standard output a file that may not grow (`ulimit -f 0; orvexset ... >file`):
// the write fails as on a full disk, the signal it would raise is ignored,
// and the file is left empty.
TEST(OutputToAFile, PastTheFileSizeLimitIsADiskFull) {
    E2E_SKIP_UNDER_WINE("a POSIX process limit");
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        int Code;
    } cases[] = {{"--version", {"--version"}, 101},
                 {"--help", {"--help"}, 101},
                 // The limit refuses every patch too: the run's own code is kept.
                 {"--show", {"--show"}, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Distribution d;
        ASSERT_TRUE(d.Made());
        d.Snap();
        std::vector<std::string> args = {"-c", "ulimit -f 0 && exec \"$0\" \"$@\" >out",
                                         ORVEXSET_BINARY};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        EXPECT_TRUE(Ran(RunIn(d.Dir(), args, "/bin/sh"), c.Code, "",
                        "orvexset: write error: File too large\n"));
        EXPECT_TRUE(sample::ReadWholeFile(d.Dir() + "/out").empty());
        EXPECT_TRUE(d.AllUnchanged());
    }
}

// On a terminal, a scripted run leaves the terminal's settings alone and
// writes its lines as they are.
TEST(OnTerminal, ScriptedRunLeavesTheTerminalAsItWas) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    Session s(ProgramIn(d.Dir(), {.args = {"--show"}, .mode = Mode::Terminal}));
    E2E_ASSERT_STARTED(s);
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    auto initial = s.InitialTerminalSettings();
    auto final = s.TerminalSettings();
    ASSERT_TRUE(initial && final);
    EXPECT_TRUE(SameTerminalSettings(*final, *initial));
    // The terminal itself turns each LF into CR LF.
    std::string want;
    for (char ch : kAllAccepted) {
        want += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    EXPECT_TRUE(SameBytes(s.Transcript(), want));
}

}  // namespace
