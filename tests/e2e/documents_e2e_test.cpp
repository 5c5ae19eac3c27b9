// The documents against the program: --help fits an 80-column terminal, the
// manual page's synopsis is the usage that --help prints, and the pipe
// example of the README and the manual page runs as written.
#include <gtest/gtest.h>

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

#ifdef ORVEX_SAMPLE_BINARY
// The README's quick start, run as printed: the commands of its first block
// ("$ " lines) in one shell, in an empty folder, with the program and the
// sample generator on the PATH; what they print is the block's other lines.
// Afterwards the sample is as it was made: the undo put every file back.
TEST(Documents, QuickStartRunsAsPrinted) {
    E2E_SKIP_UNDER_WINE("runs the POSIX program from a POSIX shell");
    std::string readme = ReadText(ORVEXSET_README);
    size_t section = readme.find("\n## Quick start\n");
    ASSERT_NE(section, std::string::npos) << "no Quick start in " << ORVEXSET_README;
    size_t open = readme.find("\n```\n", section);
    size_t close = readme.find("\n```\n", open + 1);
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
    std::string script = "set -e\n", printed;
    for (const std::string& line : Lines(readme.substr(open + 5, close - open - 4))) {
        if (line.rfind("$ ", 0) == 0) {
            script += line.substr(2) + "\n";
        } else {
            printed += line + "\n";
        }
    }
    ASSERT_NE(script.find("orvexset -b --drive"), std::string::npos) << script;
    auto dirOf = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
    const std::string path = dirOf(ORVEXSET_BINARY) + ":" + dirOf(ORVEX_SAMPLE_BINARY) + ":" +
                             (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
    TempDir dir;
    Session s({.program = "/usr/bin/env",
               .args = {"PATH=" + path, "/bin/sh", "-c", script},
               .dir = dir.Path()});
    ASSERT_TRUE(s.Started()) << s.Error();
    ExitStatus status = s.WaitExit();
    EXPECT_EQ(status, ExitStatus::Code(0)) << s.Stderr();
    EXPECT_TRUE(SameBytes(s.Transcript(), printed));
    EXPECT_TRUE(SameBytes(s.Stderr(), ""));

    TempDir fresh;
    Session made({.program = ORVEX_SAMPLE_BINARY, .args = {"make", fresh.Path()}});
    ASSERT_EQ(made.WaitExit(), ExitStatus::Code(0));
    auto shown = [](const std::string& where) {
        Session show({.program = ORVEX_SAMPLE_BINARY, .args = {"show", where}});
        show.WaitExit();
        return show.Transcript();
    };
    EXPECT_TRUE(SameBytes(shown(dir / "tex"), shown(fresh.Path())));
}
#endif

}  // namespace
