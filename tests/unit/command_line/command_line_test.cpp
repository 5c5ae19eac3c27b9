/*
 * Runs argument lists through ParseArguments and compares all that comes out of it as text. Each
 * table row goes through ExpectParses, which builds the argument vector, parses it, turns the
 * Options record into one line with Described and then lets WriteUsageProblem print the problem to
 * the fake console. A row thus fixes both the record and the wording of the error. Rows with an
 * error still expect a record, because what was set before the error stays set. The parse itself
 * must print nothing; the words come only with WriteUsageProblem.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "support/fake_console.h"
#include "support/same_bytes.h"
#include "support/state_test.h"

namespace {

using support::SameBytesAs;

// The arguments as main() gets them, kept alive while the record points
// into them.
class Arguments {
  public:
    // The program's name takes the first place, as in main(), so Count is one more than the row's
    // words: {"-b"} gives 2.
    explicit Arguments(const std::vector<std::string>& words) : words_{"orvexset"} {
        words_.insert(words_.end(), words.begin(), words.end());
        // The pointers are taken only when words_ is complete, since a later insert could move the
        // strings and leave them dangling.
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        // main() gets a null pointer after the last argument; Count leaves it out.
        pointers_.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(words_.size()); }
    char** Vector() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    // These point into words_, so a copy of this object would still point at the words of the
    // first.
    std::vector<char*> pointers_;
};

// Only Version is meant to reach the default; a new command needs its own case, or its rows would
// read "version".
const char* CommandWord(Command action) {
    switch (action) {
        case Command::RunDialogue:
            return "dialogue";
        case Command::Show:
            return "show";
        case Command::SetDir:
            return "dir";
        case Command::SetDriveLetter:
            return "drive";
        case Command::Restore:
            return "restore";
        case Command::Backups:
            return "backups";
        case Command::RemoveBackups:
            return "remove-backups";
        case Command::KeepBackups:
            return "keep-backups";
        case Command::Find:
            return "find";
        case Command::Help:
            return "help";
        default:
            return "version";
    }
}

// Joins without quoting, so {"a", "b"} gives "a,b" and a name with a comma in it would read as
// two.
std::string List(const char* const* words, int count) {
    std::string text;
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            text += ',';
        }
        text += words[i];
    }
    return text;
}

// The whole record in one line, so that a table row shows every field that
// the parse set and none that it should not have.
std::string Described(const Options& o) {
    // The parts come in a fixed order, not in that of the arguments: "--find -0 --follow-links"
    // reads "find --follow-links -0".
    std::string text = CommandWord(o.Action);
    text += o.DryRun ? " -n" : "";
    text += o.Backup ? " -b" : "";
    text += o.Json ? " --json" : "";
    text += o.Quiet ? " -q" : "";
    // 0 stands for no number given, as with a bare --restore; the numbers taken start at 1.
    if (o.RestoreNumber != 0) {
        text += " number=";
        text += std::to_string(o.RestoreNumber);
    }
    // Here 0 is a value of its own, so --keep-backups shows it always. The second half would show
    // a count set under some other command.
    if (o.Action == Command::KeepBackups || o.KeepSets != 0) {
        text += " keep=";
        text += std::to_string(o.KeepSets);
    }
    if (o.NewDir.Bytes[0] != 0) {
        text += " dir=";
        text.append(reinterpret_cast<const char*>(o.NewDir.Bytes + 1), o.NewDir.Bytes[0]);
    }
    if (o.NewDrive != 0) {
        text += " drive=";
        text += static_cast<char>(o.NewDrive);
    }
    if (o.WorkFolderCount > 0) {
        text += " -C=";
        text += List(o.WorkFolders, o.WorkFolderCount);
    }
    // Null means no --image at all. "--image=" leaves a pointer to an empty text, which shows as
    // "image=" with nothing behind it.
    if (o.Image != nullptr) {
        text += " image=";
        text += o.Image;
    }
    if (o.Partition != 0) {
        text += " partition=";
        text += std::to_string(o.Partition);
    }
    text += o.Find.FollowLinks ? " --follow-links" : "";
    text += o.Find.InImages ? " --in-images" : "";
    text += o.Find.NulEnded ? " -0" : "";
    if (o.FolderCount > 0) {
        text += " folders=";
        text += List(o.Folders, o.FolderCount);
    }
    return text;
}

struct ParseCase {
    std::vector<std::string> Args;
    // The record as Described gives it.
    std::string Record;
    // The usage error's lines, without the hint after them; empty for none.
    std::string Error;
};

// Parses each row's arguments and compares the whole record and the whole
// usage error; the parse itself enters no folder (the current directory
// stays, though -C names an existing one) and writes nothing.
void ExpectParses(const std::vector<ParseCase>& cases) {
    const std::filesystem::path here = std::filesystem::current_path();
    // An existing folder, so that a parse which entered it would be noticed. Its path differs
    // between machines, so the rows write TMP for it.
    const std::string elsewhere = std::filesystem::temp_directory_path().string();
    for (const ParseCase& c : cases) {
        std::string line;
        for (const std::string& word : c.Args) {
            line += word;
            line += ' ';
        }
        SCOPED_TRACE(line);
        support::ResetState();
        std::vector<std::string> words = c.Args;
        for (std::string& word : words) {
            // Only a whole word is replaced, so TMP has to stand apart from its -C.
            word = word == "TMP" ? elsewhere : word;
        }
        // Must live as long as options is read, because the record points into these words.
        Arguments args(words);
        Options options;
        UsageProblem problem;

        ParseArguments(args.Count(), args.Vector(), &options, &problem);

        EXPECT_EQ(std::filesystem::current_path(), here);
        // Checked before WriteUsageProblem is called, so a message printed by the parse itself
        // fails here.
        EXPECT_PRED_FORMAT2(SameBytesAs, fake::ErrorOutput(), "");
        std::string record = Described(options);
        if (options.WorkFolderCount > 0) {
            // Turns the real path back into TMP. Only its first place is replaced, so a row can
            // use TMP once; rows with made-up names find nothing and stay as they are.
            const size_t at = record.find(elsewhere);
            record = at == std::string::npos ? record : record.replace(at, elsewhere.size(), "TMP");
        }
        EXPECT_PRED_FORMAT2(SameBytesAs, record, c.Record);
        EXPECT_EQ(problem.Kind == UsageKind::None, c.Error.empty());
        // Called for rows without a problem too, where it must print nothing.
        WriteUsageProblem(problem);
        EXPECT_PRED_FORMAT2(SameBytesAs, fake::ErrorOutput(), c.Error);
    }
}

class CommandLineParse : public support::StateTest {};

TEST_F(CommandLineParse, TakesEachCommandWithItsValueAndFlags) {
    // --sh shows that a long option may be shortened while it stays unique, and "--" that a folder
    // may begin with a dash. Nothing after --version is looked at, so --bogus is no error there.
    ExpectParses({
        {{}, "dialogue", ""},
        {{"-b"}, "dialogue -b", ""},
        {{"--show"}, "show", ""},
        {{"--sh", "-q", "a", "b"}, "show -q folders=a,b", ""},
        {{"-n", "-b", "--json", "--dir", "d:\\tex\\fmt"},
         "dir -n -b --json dir=D:\\TEX\\FMT\\",
         ""},
        {{"--dir=\\x"}, "dir dir=\\X\\", ""},
        {{"-nb", "--drive", "e:"}, "drive -n -b drive=E", ""},
        {{"--restore"}, "restore", ""},
        {{"--restore=4294967295"}, "restore number=4294967295", ""},
        {{"--backups", "--json"}, "backups --json", ""},
        {{"--remove-backups=7", "-n"}, "remove-backups -n number=7", ""},
        {{"--keep-backups=0"}, "keep-backups keep=0", ""},
        {{"--find", "-0", "--follow-links", "--in-images", "x"},
         "find --follow-links --in-images -0 folders=x",
         ""},
        {{"--show", "--", "-x"}, "show folders=-x", ""},
        {{"--version", "--bogus"}, "version", ""},
    });
}

// -C is only noted, in its order: entered after the parse, or, when the
// arguments name an image anywhere, joined into the folder inside it; what
// follows --help or a usage error is not taken, but for --image.
TEST_F(CommandLineParse, NotesTheFoldersOfDashCAndTheImageWithoutEnteringThem) {
    // -C takes its value attached (-Cb), as the next word, or at the end of a group (-nC), and the
    // folders keep their order across all three.
    ExpectParses({
        {{"-C", "TMP", "--show"}, "show -C=TMP", ""},
        {{"-C", "a", "-Cb", "-nC", "\\c", "--dir", "\\d"}, "dir -n dir=\\D\\ -C=a,b,\\c", ""},
        {{"-C", "TEX", "--image", "f.img", "--partition", "2", "--show"},
         "show -C=TEX image=f.img partition=2",
         ""},
        {{"-C", "TMP", "--help", "-C", "x", "--image", "f.img"}, "help -C=TMP image=f.img", ""},
        {{"-C", "nowhere", "--bogus", "-C", "x", "--image", "f.img"},
         "dialogue -C=nowhere image=f.img",
         "orvexset: unknown option '--bogus'\n"},
        {{"--bogus", "-C", "x"}, "dialogue", "orvexset: unknown option '--bogus'\n"},
        {{"-C", "nowhere", "--image="},
         "dialogue -C=nowhere image=",
         "orvexset: --image needs a file name\n"},
        {{"--image", "f.img", "sub"},
         "dialogue image=f.img",
         "orvexset: no folders go with --image (name the folder inside it with -C): 'sub'\n"},
        {{"--image", "f.img", "--find", "-0"},
         "find image=f.img -0",
         "orvexset: --image --find walks the image alone: no -0, --follow-links or --in-images\n"},
        {{"--partition", "2", "--show"},
         "show partition=2",
         "orvexset: --partition goes with --image\n"},
    });
}

// Each usage error in its own words, the first one met; a --dir value that
// is no DOS directory is kept for the question whether it names a folder,
// which is asked only when the error is told.
TEST_F(CommandLineParse, RefusesWithTheFirstUsageErrorInItsWords) {
    // Two rows share it. The second command is refused where it is met, so --bogus after it is not
    // told; Action stays the first command, though --drive has stored its letter by then.
    const std::string onlyOne =
        "orvexset: only one of --show, --dir, --drive, --restore, --backups, --remove-backups, "
        "--keep-backups and --find at a time\n";
    // An option refused for its own value leaves the command at "dialogue", while a clash such as
    // -0 with --show is told with the whole record filled in. 4294967296 is one more than 32 bits
    // hold: it must be refused, not wrap to 0, which --keep-backups would take as a count.
    ExpectParses({
        {{"--show=1"}, "dialogue", "orvexset: option '--show' takes no value\n"},
        {{"--dir"}, "dialogue", "orvexset: option '--dir' needs a value\n"},
        {{"--re"},
         "dialogue",
         "orvexset: option '--re' is ambiguous; possibilities: '--restore' '--remove-backups'\n"},
        {{"-x", "--bogus"}, "dialogue", "orvexset: unknown option '-x'\n"},
        {{"-n", "-C"}, "dialogue -n", "orvexset: option '-C' needs a value\n"},
        {{"--dir", "d:texfmt"},
         "dialogue",
         "orvexset: --dir: not a whole DOS directory (X:\\... or \\...): 'd:texfmt'\n"
         "orvexset: quote the value: the shell took its backslashes\n"},
        {{"--dir", "a/b"},
         "dialogue",
         "orvexset: --dir: a DOS directory has '\\' between its names, not '/': 'a/b'\n"},
        {{"--restore", "1"},
         "restore",
         "orvexset: --restore takes its number after '=': did you mean --restore=1?\n"},
        {{"--restore=01"},
         "dialogue",
         "orvexset: --restore takes a backup number (1 to 4294967295), not '01'\n"},
        {{"--drive", "EE"}, "dialogue", "orvexset: --drive takes one letter, not 'EE'\n"},
        {{"--keep-backups=4294967296"},
         "dialogue",
         "orvexset: --keep-backups takes how many sets to keep (0 to 4294967295), not "
         "'4294967296'\n"},
        {{"--show", "--backups", "--bogus"}, "show", onlyOne},
        {{"--dir", "\\a", "--drive", "e"}, "dir dir=\\A\\ drive=E", onlyOne},
        {{"a"},
         "dialogue",
         "orvexset: unexpected argument 'a' (folders go with --show, --dir, --drive, --restore, "
         "--backups, --remove-backups, --keep-backups or --find)\n"},
        {{"--show", "a", "-n"},
         "show",
         "orvexset: options go before the folders, not after them: '-n'\n"},
        {{"-0", "--show"}, "show -0", "orvexset: -0 goes with --find\n"},
        {{"--find", "-0", "--json"},
         "find --json -0",
         "orvexset: -0 prints the folders alone: not with --json\n"},
        {{"-n", "--find"},
         "find -n",
         "orvexset: -n goes with --dir, --drive, --restore, --remove-backups or --keep-backups\n"},
        {{"-b", "--show"},
         "show -b",
         "orvexset: -b goes with --dir or --drive, or alone for the dialogue\n"},
        {{"--json"},
         "dialogue --json",
         "orvexset: --json goes with --show, --dir, --drive, --restore, --backups, "
         "--remove-backups, --keep-backups or --find\n"},
        {{"-q", "--json", "--show"},
         "show --json -q",
         "orvexset: -q prints no document: not with --json\n"},
    });
}

}  // namespace
