// The documents against the program: --help fits an 80-column terminal, the
// manual page's synopsis is the usage that --help prints, and the pipe
// example of the README and the manual page runs as written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"

namespace {

using namespace e2e;

std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The usage lines of --help: from "Usage: " to the first empty line, each
// without the prefix or the indentation before "orvexset".
std::vector<std::string> HelpUsage(const std::string& help) {
    std::vector<std::string> usage;
    for (const std::string& line : Lines(help)) {
        if (usage.empty() && line.rfind("Usage: ", 0) != 0) {
            continue;
        }
        if (line.empty()) {
            break;
        }
        usage.push_back(line.substr(line.find_first_not_of(' ', usage.empty() ? 7 : 0)));
    }
    return usage;
}

// Plain text of roff escapes: \- \e \& and \(lq \(rq.
std::string Unescaped(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        char next = text[++i];
        if (next == '-') {
            plain += '-';
        } else if (next == 'e') {
            plain += '\\';
        } else if (next == '(' && i + 2 < text.size()) {
            plain += '"';
            i += 2;
        } else if (next != '&') {
            plain += '\\';
            plain += next;
        }
    }
    return plain;
}

// The arguments of a macro line, double quotes grouping.
std::vector<std::string> MacroArguments(const std::string& rest) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < rest.size()) {
        if (rest[i] == ' ') {
            i++;
        } else if (rest[i] == '"') {
            size_t end = rest.find('"', i + 1);
            args.push_back(rest.substr(i + 1, end == std::string::npos ? end : end - i - 1));
            i = end == std::string::npos ? rest.size() : end + 1;
        } else {
            size_t end = rest.find(' ', i);
            args.push_back(rest.substr(i, end == std::string::npos ? end : end - i));
            i = end == std::string::npos ? rest.size() : end;
        }
    }
    return args;
}

// The text of one input line of the page, with italic words (the
// placeholders) in capitals as --help writes them.
std::string LineText(const std::string& line) {
    if (line.empty() || line[0] != '.') {
        return Unescaped(line);
    }
    size_t space = line.find(' ');
    std::string macro = line.substr(1, space == std::string::npos ? space : space - 1);
    std::vector<std::string> args =
        MacroArguments(space == std::string::npos ? "" : line.substr(space + 1));
    auto italic = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        return text;
    };
    std::string text;
    if (macro == "B" || macro == "I" || macro == "R") {
        for (size_t i = 0; i < args.size(); i++) {
            if (i > 0) {
                text += ' ';
            }
            text += macro == "I" ? italic(args[i]) : args[i];
        }
    } else if (macro.size() == 2 && macro.find_first_not_of("BIR") == std::string::npos) {
        // Alternating fonts, no space between the arguments.
        for (size_t i = 0; i < args.size(); i++) {
            text += macro[i % 2] == 'I' ? italic(args[i]) : args[i];
        }
    } else {
        ADD_FAILURE() << "the synopsis uses a macro this test does not know: " << line;
    }
    return Unescaped(text);
}

// The synopsis lines of the manual page: the input lines between .SH SYNOPSIS
// and the next section, a line of output for each group between .br.
std::vector<std::string> ManualSynopsis(const std::string& page) {
    std::vector<std::string> synopsis;
    bool inside = false;
    std::string current;
    for (const std::string& line : Lines(page)) {
        if (line.rfind(".SH", 0) == 0) {
            if (inside) {
                break;
            }
            inside = line == ".SH SYNOPSIS";
        } else if (inside && line == ".br") {
            synopsis.push_back(current);
            current.clear();
        } else if (inside) {
            std::string text = LineText(line);
            if (!current.empty() && !text.empty()) {
                current += ' ';
            }
            current += text;
        }
    }
    if (!current.empty()) {
        synopsis.push_back(current);
    }
    return synopsis;
}

TEST(Documents, HelpLinesFitIn79Columns) {
    Result r = RunIn({}, {"--help"});
    ASSERT_EQ(r.Status, ExitStatus::Code(0));
    std::vector<std::string> lines = Lines(r.Out);
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_LE(lines[i].size(), 79u) << "line " << i + 1 << " of --help: " << lines[i];
    }
}

TEST(Documents, ManualSynopsisIsTheUsageOfHelp) {
    Result r = RunIn({}, {"--help"});
    ASSERT_EQ(r.Status, ExitStatus::Code(0));
    std::vector<std::string> usage = HelpUsage(r.Out);
    ASSERT_GE(usage.size(), 2u) << "no usage in --help:\n" << r.Out;
    std::vector<std::string> synopsis = ManualSynopsis(ReadText(ORVEXSET_MANUAL));
    ASSERT_FALSE(synopsis.empty()) << "no SYNOPSIS in " << ORVEXSET_MANUAL;
    EXPECT_TRUE(SameBytes(Joined(synopsis), Joined(usage)))
        << "the SYNOPSIS of " << ORVEXSET_MANUAL << " (italics in capitals) against --help";
}

// The options that --help lists, each name of each ("-n", "--dry-run"): the
// lines that begin with two blanks and a dash.
std::vector<std::string> HelpOptions(const std::string& help) {
    std::vector<std::string> options;
    for (const std::string& line : Lines(help)) {
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        std::string names = line.substr(2, line.find("  ", 2) - 2);
        for (size_t at = 0; at < names.size();) {
            size_t end = names.find_first_of(" ,", at);
            options.push_back(names.substr(at, end == std::string::npos ? end : end - at));
            at = end == std::string::npos ? names.size() : names.find('-', end);
        }
    }
    return options;
}

// The tags of the manual page's OPTIONS: the line after each .TP, as text.
std::vector<std::string> ManualOptionTags(const std::string& page) {
    std::vector<std::string> tags;
    bool inside = false;
    bool tag = false;
    for (const std::string& line : Lines(page)) {
        if (line.rfind(".SH", 0) == 0) {
            inside = line == ".SH OPTIONS";
        } else if (inside && line == ".TP") {
            tag = true;
        } else if (inside && tag) {
            tags.push_back(LineText(line));
            tag = false;
        }
    }
    return tags;
}

// Whether `word` stands in `text` as a word of its own: not followed by a
// letter or a dash.
bool HasOption(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        char after = at + word.size() < text.size() ? text[at + word.size()] : ' ';
        bool before = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n' ||
                      text[at - 1] == '`' || text[at - 1] == '(';
        if (before && !std::isalnum(static_cast<unsigned char>(after)) && after != '-') {
            return true;
        }
    }
    return false;
}

// --help, the manual page and the README name the same options (the bash
// completion's list is checked against --help by its own test).
TEST(Documents, EveryOptionOfHelpIsInTheManualAndTheReadme) {
    Result r = RunIn({}, {"--help"});
    ASSERT_EQ(r.Status, ExitStatus::Code(0));
    std::vector<std::string> options = HelpOptions(r.Out);
    ASSERT_GE(options.size(), 10u) << r.Out;
    std::string tags;
    std::vector<std::string> tagLines = ManualOptionTags(ReadText(ORVEXSET_MANUAL));
    for (const std::string& tag : tagLines) {
        tags += tag + "\n";
    }
    // The README outside the usage that --help prints, which holds them all.
    std::string readme = ReadText(ORVEXSET_README);
    size_t usage = readme.find("The usage that `--help` prints:");
    ASSERT_NE(usage, std::string::npos);
    readme.erase(usage, readme.find("```", readme.find("```", usage) + 3) - usage);
    for (const std::string& option : options) {
        EXPECT_TRUE(HasOption(tags, option))
            << option << " in the OPTIONS of " << ORVEXSET_MANUAL << ":\n"
            << tags;
        EXPECT_TRUE(HasOption(readme, "`" + option)) << option << " in " << ORVEXSET_README;
    }
    // And no other option is described in the manual page.
    for (const std::string& tag : tagLines) {
        std::string first = tag.substr(0, tag.find_first_of(" ,"));
        EXPECT_NE(std::find(options.begin(), options.end(), first), options.end())
            << "the manual page describes " << first << ", which --help does not list";
    }
}

// The keys of the document's example "printf 'KEYS' | orvexset" in a block
// of examples; empty when it has none.
std::string PipeExampleKeys(const std::string& text) {
    for (const std::string& raw : Lines(text)) {
        std::string line = Unescaped(raw);
        const std::string prefix = "printf '";
        const std::string suffix = "' | orvexset";
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        }
    }
    return "";
}

TEST(Documents, PipeExampleMovesToDriveEAndEndsWithExitZero) {
    std::string keys = PipeExampleKeys(ReadText(ORVEXSET_README));
    ASSERT_FALSE(keys.empty()) << "no \"printf '...' | orvexset\" line in " << ORVEXSET_README;
    EXPECT_EQ(PipeExampleKeys(ReadText(ORVEXSET_MANUAL)), keys)
        << "the manual page's pipe example differs from the README's";
    // Plain letters: printf gives them as they stand.
    ASSERT_EQ(keys.find_first_of("\\%"), std::string::npos) << keys;

    TempDir dir;
    ASSERT_TRUE(sample::MakeDistribution(dir.Path(), {}));
    Result r = RunIn(dir.Path(), {}, ORVEXSET_BINARY, keys);
    EXPECT_EQ(r.Status, ExitStatus::Code(0)) << "printf '" << keys << "' | orvexset";
    Result shown = RunIn(dir.Path(), {"--show"});
    EXPECT_EQ(shown.Status, ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(shown.Out,
                          "tex.exe: E:\\TEX\\FMT\\\n"
                          "initex.exe: E:\\TEX\\FMT\\\n"
                          "tex.poo: input E: font E:\n"
                          "nohelp.poo: input E: font E:\n"));
}

// The manual page as a reader sees it: rendered as plain text, overstrike
// (bold and underline) dropped; empty when no renderer is installed.
std::string RenderedManual() {
    if (access("/usr/bin/mandoc", X_OK) != 0) {
        return "";
    }
    Session s({.program = "/usr/bin/mandoc",
               .args = {"-Tascii", "-Owidth=78", ORVEXSET_MANUAL},
               .wrapped = false});
    if (!s.Started() || s.WaitExit() != ExitStatus::Code(0)) {
        return "";
    }
    std::string text;
    for (char c : s.Transcript()) {
        if (c == '\b' && !text.empty()) {
            text.pop_back();
        } else if (c != '\b') {
            text += c;
        }
    }
    return text;
}

// The words of a section of the rendered page, each run of blanks and line
// ends as one blank.
std::string SectionWords(const std::string& page, const std::string& heading) {
    std::string words;
    bool inside = false;
    for (const std::string& line : Lines(page)) {
        if (!line.empty() && line[0] != ' ') {
            if (inside) {
                break;
            }
            inside = line == heading;
            continue;
        }
        if (!inside) {
            continue;
        }
        std::istringstream in(line);
        for (std::string word; in >> word;) {
            words += (words.empty() ? "" : " ") + word;
        }
    }
    return words;
}

// The sentence of BUGS, rendered, reads as written: no macro runs its words
// together.
TEST(Documents, ManualBugsSentenceRendersWhole) {
    const std::string page = RenderedManual();
    if (page.empty()) {
        GTEST_SKIP() << "needs mandoc to render the manual page";
    }
    EXPECT_TRUE(SameBytes(SectionWords(page, "BUGS"),
                          "Report a problem to the maintainer that the package names (dpkg -s "
                          "orvexset), or as the README's section Reporting problems describes "
                          "(the package keeps the README as "
                          "/usr/share/doc/orvexset/README.md.gz): with the output of orvexset "
                          "--version, the command or keys given and what they printed, and the "
                          "output of orvexset --show in the distribution's directory before and "
                          "after."));
}

#ifdef ORVEX_SAMPLE_BINARY
// The README's quick start: the commands of its first block ("$ " lines)
// and what they print (the block's other lines). Its first commands, up to
// the one that puts the programs on PATH, build them; one who installed the
// package leaves those out.
struct QuickStart {
    std::string Build;    // the commands that build the programs
    std::string Run;      // the commands after them
    std::string Printed;  // what they print
};

QuickStart ReadQuickStart() {
    QuickStart q;
    std::string readme = ReadText(ORVEXSET_README);
    size_t section = readme.find("\n## Quick start\n");
    size_t open = readme.find("\n```\n", section);
    size_t close = readme.find("\n```\n", open + 1);
    if (section == std::string::npos || open == std::string::npos || close == std::string::npos) {
        return q;
    }
    bool built = false;
    for (const std::string& line : Lines(readme.substr(open + 5, close - open - 4))) {
        if (line.rfind("$ ", 0) != 0) {
            q.Printed += line + "\n";
        } else if (!built) {
            q.Build += line.substr(2) + "\n";
            built = line.find("PATH=") != std::string::npos;
        } else {
            q.Run += line.substr(2) + "\n";
        }
    }
    return q;
}

// The sources as a fresh clone has them: the source tree without its build
// folders and version control, copied into `to`.
bool CopySources(const std::string& to) {
    std::string readme = ORVEXSET_README;
    std::string sources = readme.substr(0, readme.rfind('/'));
    Session s({.program = "/bin/sh",
               .args = {"-c",
                        "tar -C \"$1\" --exclude='./build*' --exclude=./.git -cf - . | "
                        "tar -C \"$2\" -xf -",
                        "sh", sources, to},
               .wrapped = false});
    return s.Started() && s.WaitExit(60000) == ExitStatus::Code(0);
}

// Runs `script` in `dir` with only the system's programs on PATH, and
// temporary folders made in `tmp`.
struct ShellRun {
    ExitStatus Status;
    std::string Out, Err;
};
ShellRun RunShell(const std::string& dir, const std::string& path, const std::string& tmp,
                  const std::string& script) {
    Session s({.program = "/usr/bin/env",
               .args = {"-i", "PATH=" + path, "TMPDIR=" + tmp, "HOME=" + tmp, "/bin/sh", "-c",
                        "set -e\n" + script},
               .dir = dir,
               .wrapped = false});
    if (!s.Started()) {
        return {ExitStatus::Code(-1), "", s.Error()};
    }
    ExitStatus status = s.WaitExit(240000);
    return {status, s.Transcript(), s.Stderr()};
}

const char kSystemPath[] = "/usr/local/bin:/usr/bin:/bin";

// The one folder the quick start made in `tmp`, and the sample in it is as
// it was made: the undo put every file back.
void ExpectSampleAsMade(const std::string& tmp, const std::string& sample) {
    ShellRun made = RunShell(tmp, kSystemPath, tmp, "ls -d \"$TMPDIR\"/tmp.*");
    ASSERT_EQ(made.Status, ExitStatus::Code(0)) << made.Err;
    ASSERT_EQ(Lines(made.Out).size(), 1u) << made.Out;
    TempDir fresh;
    Session make({.program = sample, .args = {"make", fresh.Path()}, .wrapped = false});
    ASSERT_EQ(make.WaitExit(), ExitStatus::Code(0));
    auto shown = [&](const std::string& where) {
        Session show({.program = sample, .args = {"show", where}, .wrapped = false});
        show.WaitExit();
        return show.Transcript();
    };
    EXPECT_TRUE(SameBytes(shown(Lines(made.Out)[0]), shown(fresh.Path())));
}

// The quick start as printed, in a fresh copy of the sources with nothing
// but the system's programs on PATH: it builds the programs itself.
TEST(Documents, QuickStartRunsAsPrinted) {
    E2E_SKIP_UNDER_WINE("runs the POSIX program from a POSIX shell");
    QuickStart q = ReadQuickStart();
    ASSERT_NE(q.Build.find("cmake --build"), std::string::npos) << q.Build;
    ASSERT_NE(q.Run.find("orvexset -b --drive"), std::string::npos) << q.Run;
    TempDir clone, tmp;
    ASSERT_TRUE(CopySources(clone.Path()));
    ShellRun r = RunShell(clone.Path(), kSystemPath, tmp.Path(), q.Build + q.Run);
    EXPECT_EQ(r.Status, ExitStatus::Code(0)) << r.Err;
    EXPECT_TRUE(SameBytes(r.Out, q.Printed));
    EXPECT_TRUE(SameBytes(r.Err, ""));
    ExpectSampleAsMade(tmp.Path(), clone / "build/tools/orvex-sample");
}

// The same from the Debian package, unpacked: both programs come from it,
// and the commands that build are left out.
TEST(Documents, QuickStartRunsAsPrintedFromThePackage) {
    E2E_SKIP_UNDER_WINE("runs the POSIX program from a POSIX shell");
    for (const char* tool : {"/usr/bin/cpack", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps"}) {
        if (access(tool, X_OK) != 0) {
            GTEST_SKIP() << "needs " << tool << " to make the package";
        }
    }
    QuickStart q = ReadQuickStart();
    ASSERT_NE(q.Run.find("orvexset -b --drive"), std::string::npos) << q.Run;
    TempDir clone, tmp;
    ASSERT_TRUE(CopySources(clone.Path()));
    ShellRun packed = RunShell(clone.Path(), kSystemPath, tmp.Path(),
                               "cmake -S . -B build-package -DORVEXSET_TESTS=OFF >/dev/null\n"
                               "cmake --build build-package -j 4 >/dev/null\n"
                               "cd build-package && cpack -G DEB >/dev/null\n"
                               "dpkg-deb -x orvexset_*.deb root\n");
    ASSERT_EQ(packed.Status, ExitStatus::Code(0)) << packed.Err;
    const std::string root = clone / "build-package/root";
    ShellRun r = RunShell(clone.Path(), root + "/usr/bin:" + kSystemPath, tmp.Path(), q.Run);
    EXPECT_EQ(r.Status, ExitStatus::Code(0)) << r.Err;
    EXPECT_TRUE(SameBytes(r.Out, q.Printed));
    EXPECT_TRUE(SameBytes(r.Err, ""));
    ExpectSampleAsMade(tmp.Path(), root + "/usr/bin/orvex-sample");
}
#endif

}  // namespace
