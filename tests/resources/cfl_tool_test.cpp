// Runs the zora6-cfl binary from the build tree, as a person or the asset build would.
#include "resources/resource_fixtures.h"
#include "support/file_size_limit.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zora6 {
namespace {

using testing::bytesOf;
using testing::patternBytes;
using testing::scratchFile;

// A status of -1 means the command did not exit normally, for instance because a signal ended it;
// no exit code can equal it.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps extracted bytes exact. A file that cannot be opened gives an empty string, so
// callers cannot tell a missing file from an empty one here.
std::string slurp(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The arguments go to the shell as they are, so callers must quote paths themselves. Both streams
// are redirected to files, which lets binary output and messages be compared separately; the shell
// truncates these files first, so no text from an earlier run remains.
ToolRun cfl(const std::string& arguments) {
    const std::string out = scratchFile("stdout");
    const std::string err = scratchFile("stderr");
    const std::string command = std::string("'") + ZORA6_BINARY_DIR + "/zora6-cfl' " + arguments +
                                " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// Keeps spaces and shell characters literal. The text must not contain a single quote, which would
// end the quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct InputFile {
    std::string path;
    ByteBuffer bytes;
};

// The inputs are deliberately not in name order, so a listing in argument order would differ from
// a sorted one. EXPECT is used because googletest's ASSERT macros need a function returning void.
std::vector<InputFile> writeInputs() {
    std::vector<InputFile> inputs = {
        {scratchFile("tower.zcb"), patternBytes(20000, 1)},
        {scratchFile("a.pcx"), patternBytes(777, 2)},
        {scratchFile("empty.bin"), {}},
    };
    for (const InputFile& input : inputs)
        EXPECT_TRUE(writeFileBytes(input.path, input.bytes));
    return inputs;
}

// Members are stored under the last path component. Without a slash, rfind gives npos, and npos +
// 1 wraps to 0, so the whole text is returned.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The listing that `list` should print for these inputs under one method word.
std::string expectedListing(std::vector<InputFile> inputs, const char* method) {
    // Sorts the by-value copy, leaving the caller's order alone. The result is a.pcx, empty.bin,
    // tower.zcb, and the first line under method 1 reads 777, 0x00000001, a.pcx, separated by
    // tabs.
    std::sort(inputs.begin(), inputs.end(), [](const InputFile& a, const InputFile& b) {
        return baseName(a.path) < baseName(b.path);
    });
    std::string listing;
    for (const InputFile& input : inputs)
        listing +=
            std::to_string(input.bytes.size()) + "\t" + method + "\t" + baseName(input.path) + "\n";
    return listing;
}

TEST(CflTool, PackedArchivesListAndExtractInBothForms) {
    const std::vector<InputFile> inputs = writeInputs();
    std::string files;
    for (const InputFile& input : inputs)
        files += " " + quoted(input.path);
    const std::string host = scratchFile("host.bin");
    ASSERT_TRUE(writeFileBytes(host, patternBytes(3000, 7)));

    // The method is the text `list` must print, eight hex digits however the word was typed:
    // 196609 is 3 * 65536 + 1, hence 0x00030001. The base is where the archive's header lies in
    // the output file.
    struct Case {
        const char* what;
        std::string options;
        const char* method;
        std::int32_t base;
    };
    const Case cases[] = {
        {"defaults", "", "0x00000001", 0},
        {"zlib and delta8, plain directory", "--method 0x00010001 --dir-method 0", "0x00010001", 0},
        {"decimal word for zlib and delta32", "--method 196609", "0x00030001", 0},
        {"appended to a host", "--append-to " + quoted(host), "0x00000001", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archiveName = scratchFile("out.cfl");
        const ToolRun pack = cfl("pack " + quoted(archiveName) + files + " " + c.options);
        ASSERT_EQ(pack.status, 0) << pack.err;
        EXPECT_EQ(pack.err, "");

        const ToolRun list = cfl("list " + quoted(archiveName));
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out, expectedListing(inputs, c.method));
        // For the appended archive, the run above finds it from the end of the file and this one
        // from the header at 3000; both must print the same.
        const ToolRun atBase =
            cfl("list " + quoted(archiveName) + " --offset " + std::to_string(c.base));
        EXPECT_EQ(atBase.out, list.out);

        const auto archive = openArchive(archiveName, 0);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->files.front().basePosition, c.base);
        for (const InputFile& input : inputs) {
            const std::string name = baseName(input.path);
            EXPECT_EQ(readEntry(*archive, name), input.bytes) << name;
            const ToolRun extract = cfl("extract " + quoted(archiveName) + " " + quoted(name));
            EXPECT_EQ(extract.status, 0);
            // Comparing inside EXPECT_TRUE keeps a failure from printing up to 20000 binary bytes.
            EXPECT_TRUE(bytesOf(extract.out) == input.bytes) << name;
        }
        const std::string extracted = scratchFile("extracted");
        EXPECT_EQ(cfl("extract " + quoted(archiveName) + " " + quoted(baseName(inputs[1].path)) +
                      " -o " + quoted(extracted))
                      .status,
                  0);
        EXPECT_TRUE(bytesOf(slurp(extracted)) == inputs[1].bytes);
        if (c.base) {
            // The output holds a copy of the host followed by the archive. The host file itself
            // must still be just its 3000 bytes, or the comparison fails.
            EXPECT_EQ(slurp(archiveName).substr(0, 3000), slurp(host));
        }
    }
}

std::string upperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(CflTool, ErrorsNameTheFileAndUsageErrorsExitWith2) {
    const std::vector<InputFile> inputs = writeInputs();
    const std::string archiveName = scratchFile("good.cfl");
    ASSERT_EQ(cfl("pack " + quoted(archiveName) + " " + quoted(inputs[0].path)).status, 0);
    const std::string missing = scratchFile("missing.cfl");
    const std::string out = scratchFile("never.cfl");
    const std::string folder = scratchFile("folder");
    std::filesystem::create_directories(folder);

    // Status 1 is for well-formed commands that fail on a file, status 2 for commands that cannot
    // be parsed. So "--method 2" gives 1, being a number no codec handles, while "--method zlib"
    // gives 2, not being a number.
    struct Case {
        std::string arguments;
        int status;
        std::string named; // the file the one-line message must name
    };
    const Case cases[] = {
        {"list " + quoted(missing), 1, missing},
        {"list " + quoted(inputs[1].path), 1, inputs[1].path},
        {"extract " + quoted(archiveName) + " nothing.here", 1, archiveName},
        {"extract " + quoted(archiveName) + " " + quoted(upperCase(baseName(inputs[0].path))), 1,
         archiveName},
        {"pack " + quoted(out) + " " + quoted(inputs[0].path) + " --method 2", 1, out},
        {"pack " + quoted(out) + " " + quoted(inputs[0].path) + " --dir-method 0x01000001", 1, out},
        {"pack " + quoted(out) + " " + quoted(missing), 1, missing},
        {"pack " + quoted(out) + " " + quoted(folder), 1, folder},
        {"pack " + quoted(inputs[1].path) + " " + quoted(inputs[0].path) + " " +
             quoted(inputs[1].path),
         1, inputs[1].path},
        {"pack " + quoted(out) + " " + quoted(inputs[0].path) + " --append-to " + quoted(missing),
         1, missing},
        {"", 2, ""},
        {"frobnicate", 2, ""},
        {"list", 2, ""},
        {"list " + quoted(archiveName) + " --offset", 2, ""},
        {"list " + quoted(archiveName) + " --offset twelve", 2, ""},
        {"list " + quoted(archiveName) + " --verbose x", 2, ""},
        {"extract " + quoted(archiveName), 2, ""},
        {"pack " + quoted(out), 2, ""},
        {"pack " + quoted(out) + " " + quoted(inputs[0].path) + " --method zlib", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = cfl(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        if (c.status == 1) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(run.err.rfind("zora6-cfl: " + c.named + ": ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        } else {
            EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
        }
    }
    // Several failing commands named this output, and none may leave a file there, not even a
    // partial one.
    EXPECT_FALSE(std::ifstream(out).good());
    EXPECT_EQ(slurp(inputs[1].path), std::string(inputs[1].bytes.begin(), inputs[1].bytes.end()))
        << "an input named as the output is left as it was";
}

// A disk that fills up while the archive is written (a file size limit): one line naming the
// archive and the reason, the archive that was there before untouched, no temporary file left.
TEST(CflTool, AFailedWriteLeavesTheOldArchive) {
    // Method 0 stores the 20000 input bytes uncompressed, so the archive is sure to exceed the
    // limit of 4096; a compressed one might fit.
    const std::vector<InputFile> inputs = writeInputs();
    const std::string archiveName = scratchFile("kept.cfl");
    const std::string err = scratchFile("stderr");
    ASSERT_TRUE(writeFileBytes(archiveName, bytesOf("the old archive")));
    const std::string command = std::string("'") + ZORA6_BINARY_DIR + "/zora6-cfl' pack " +
                                quoted(archiveName) + " " + quoted(inputs[0].path) +
                                " --method 0 2>" + quoted(err);
    EXPECT_EQ(test::runWithFileSizeLimit(command, 4096), 1);
    // EFBIG is what a write past the process's file size limit reports, so the tool must pass on
    // the system's own reason.
    EXPECT_EQ(slurp(err),
              "zora6-cfl: " + archiveName + ": cannot write: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(slurp(archiveName), "the old archive");
    // Looks beside the archive for a name that continues it after a dot, such as kept.cfl.x, which
    // would be a leftover temporary file.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(archiveName).parent_path()))
        EXPECT_EQ(entry.path().string().find(archiveName + "."), std::string::npos) << entry.path();
}

} // namespace
} // namespace zora6
