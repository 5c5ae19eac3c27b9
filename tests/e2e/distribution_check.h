// What end-to-end tests of the program share: the screens the program
// writes at start-up and after each command, and a generated distribution
// with its snapshots, which tell exactly which bytes and stamps a run changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "sample_dist.h"
#include "support/program_in.h"
#include "support/sample_screens.h"
#include "support/snapshot.h"
#include "support/unprivileged.h"

namespace e2e {

// The screens, spelled once for every test.
using support::DiagnosticLine;
using support::DiagnosticLineFor;
using support::DiagnosticsFor;
using support::MenuScreen;
using support::StartupScreen;

// The snapshot, spelled once for unit and end-to-end tests.
using support::ByteRange;
using support::ChangedOnlyWithin;
using support::FileState;
using support::Snapshot;
using support::StateOf;
using support::TakeSnapshot;
using support::Unchanged;

// The range of an executable's 66-byte field and of a pool file's 20 bytes.
ByteRange FieldRange(const sample::ExecutableSpec& spec);
ByteRange PoolPatchRange(const sample::PoolSpec& spec);

// The 66 field bytes: length byte, text, zeros (or `tail` right after the text).
std::vector<uint8_t> FieldBytes(const std::string& text, const std::string& tail = "");
// The bytes of a file at [offset, offset + count).
std::vector<uint8_t> Slice(const FileState& file, size_t offset, size_t count);

class Distribution;

// Every entry of the distribution's directory and its formats, sorted: what
// a run left there besides the four files.
std::vector<std::string> Entries(const Distribution& d);
// The change time (ctime) of each of the four files: renewed by any write,
// stamp or change of mode, so equal ctimes mean nothing was done to a file.
std::vector<std::pair<int64_t, int64_t>> ChangeTimes(const Distribution& d);

// ---------------------------------------------------------------------------
// A generated distribution in a directory of its own, its state before the
// run, and what a run must leave of it.

using Files = std::vector<FileState>;

class Distribution {
  public:
    explicit Distribution(const sample::DistributionSpec& spec = {}) { Remake(spec); }
    Distribution(const Distribution&) = delete;
    Distribution& operator=(const Distribution&) = delete;

    // Made afresh from `spec`, everything else in the directory removed,
    // and the state taken; false when it could not be made.
    bool Remake(const sample::DistributionSpec& spec);
    bool Remake() { return Remake(sample::DistributionSpec(spec_)); }
    // Made from `spec` over what the directory holds, and the state taken.
    bool MakeOver(const sample::DistributionSpec& spec);

    bool Made() const { return made_; }
    const std::string& Dir() const { return dir_.Path(); }
    const sample::DistributionSpec& Spec() const { return spec_; }
    std::string PathOf(sample::DistributionFile file) const {
        return sample::PathOf(dir_.Path(), spec_, file);
    }
    // Takes the state that the run must leave as it is or change, once the
    // test has arranged the files.
    void Snap() { before_ = TakeSnapshot(dir_.Path(), spec_); }
    Snapshot Now() const { return TakeSnapshot(dir_.Path(), spec_); }
    const Snapshot& Before() const { return before_; }

    // The files as they were before the run.
    Files BeforeFiles() const { return Files(before_.Files, before_.Files + 4); }
    // Both executables with `text` in their field.
    Files Saved(const std::string& text) const;
    // All four files moved to `letter`.
    Files Moved(char letter) const;
    // Both executables' diagnostic lines.
    std::string Diagnostics() const { return DiagnosticsFor(spec_); }

    // Every file exactly as wanted, bytes and modification time; the first
    // that is not is named.
    ::testing::AssertionResult Holds(const Files& want) const;
    ::testing::AssertionResult AllUnchanged() const { return Holds(BeforeFiles()); }

  private:
    TempDir dir_;
    sample::DistributionSpec spec_;
    bool made_ = false;
    Snapshot before_;
};

// The fixture of a test that runs the program in one such distribution,
// made with the default layout before each test.
class DistributionTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(d_.Made()) << "no distribution in " << d_.Dir(); }

    // The options of a run in the distribution; the program itself unless
    // `o` names another.
    Options Run(Options o = {}) const { return ProgramIn(d_.Dir(), o); }

    Files Before() const { return d_.BeforeFiles(); }
    Files Saved(const std::string& text) const { return d_.Saved(text); }
    Files Moved(char letter) const { return d_.Moved(letter); }
    std::string Diagnostics() const { return d_.Diagnostics(); }
    void ExpectFiles(const Files& want) const {
        EXPECT_TRUE(d_.Holds(want)) << "(\"from\" is what the run should have left)";
    }

    Distribution d_;
};

// ---------------------------------------------------------------------------
// Another user's files: the program run as the unprivileged user on files
// that user may write (mode 666 in a directory of mode 777) but does not
// own. Needs root, and POSIX owners.

using support::kUnprivilegedGid;
using support::kUnprivilegedUid;

class OtherUsersFilesTest : public DistributionTest {
  protected:
    void SetUp() override;
    // A run as the unprivileged user.
    Options AsOtherUser(Options o = {}) const {
        o = Run(o);
        o.uid = kUnprivilegedUid;
        o.gid = kUnprivilegedGid;
        return o;
    }
    // The files given to the unprivileged user, and the state taken again.
    void GiveToOtherUser();
};

// Sets or clears the append-only attribute of a file; false where the system
// or the file system has no such attribute, or refuses it.
bool SetAppendOnly(const std::string& path, bool on);

}  // namespace e2e
