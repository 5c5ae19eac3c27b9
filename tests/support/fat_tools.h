// What the tests on FAT disk images share: the tools that make the images
// and check them (mkfs.fat, fsck.fat, sfdisk, mtools), found by full path,
// and the folder the images of a test live in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fat_tools {

// A whole file, read in large blocks: the tests read whole disk images,
// which a character at a time takes seconds in the sanitizer build. Empty
// when it cannot be read.
inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string all;
    std::string block(1 << 20, '\0');
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())), in.gcount() > 0) {
        all.append(block.data(), static_cast<size_t>(in.gcount()));
    }
    return all;
}

// The tools' full paths are looked for in PATH and in the sbin folders,
// which an unprivileged user's PATH may lack.
inline std::string FindTool(const std::string& name) {
#ifdef _WIN32
    // The fixtures are made by shell commands: not under Windows.
    (void)name;
    return "";
#endif
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::filesystem::path candidate =
            std::filesystem::path(path.substr(start, end - start)) / name;
        std::error_code error;
        if (end > start && std::filesystem::is_regular_file(candidate, error)) {
            return candidate.string();
        }
        start = end + 1;
    }
    return "";
}

struct Tools {
    std::string MkfsFat, FsckFat, Sfdisk, Mcopy, Mmd, Mdel, Mdir, Mattrib, Mtype;
    bool All() const {
        return !MkfsFat.empty() && !FsckFat.empty() && !Sfdisk.empty() && !Mcopy.empty() &&
               !Mmd.empty() && !Mdel.empty() && !Mdir.empty() && !Mattrib.empty() && !Mtype.empty();
    }
};

inline const Tools& TheTools() {
    static const Tools tools = {FindTool("mkfs.fat"), FindTool("fsck.fat"), FindTool("sfdisk"),
                                FindTool("mcopy"),    FindTool("mmd"),      FindTool("mdel"),
                                FindTool("mdir"),     FindTool("mattrib"),  FindTool("mtype")};
    return tools;
}

#define SKIP_WITHOUT_TOOLS()                                                         \
    do {                                                                             \
        if (!TheTools().All()) {                                                     \
            GTEST_SKIP() << "mkfs.fat, fsck.fat, sfdisk or mtools is not installed"; \
        }                                                                            \
    } while (0)

inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The folder every image of a test lives in.
class ImageDir {
  public:
    ImageDir() {
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && dir_.empty(); attempt++) {
            std::filesystem::path dir =
                std::filesystem::temp_directory_path() / ("orvexset-fat-" + std::to_string(seed()));
            std::error_code error;
            if (std::filesystem::create_directory(dir, error)) {
                dir_ = dir.string();
            }
        }
    }
    ~ImageDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a command with mtools' geometry check off and times in UTC; its
    // output goes to a log that a failure shows.
    int Run(const std::string& command) const {
        std::string log = Path("log");
        std::string line = "MTOOLS_SKIP_CHECK=1 TZ=UTC " + command + " >" + Quote(log) + " 2>&1";
        int status = std::system(line.c_str());
        last_ = ReadText(log);
        return status;
    }
    std::string ReadText(const std::string& path) const { return ReadWhole(path); }
    const std::string& Output() const { return last_; }

  private:
    std::string dir_;
    mutable std::string last_;
};

}  // namespace fat_tools
