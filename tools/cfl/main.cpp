// zora6-cfl: inspect and make resource archives.
//
//   zora6-cfl list ARCHIVE [--offset N]
//   zora6-cfl extract ARCHIVE NAME [-o FILE]
//   zora6-cfl pack OUT FILE... [--method WORD] [--dir-method WORD] [--append-to HOST]
//
// Errors name the file: "zora6-cfl: <file>: <why>", exit status 1; bad usage exits with 2.
#include "resources/archive.h"
#include "resources/archive_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace zora6;

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

const char* const usageText =
    "usage: zora6-cfl list ARCHIVE [--offset N]\n"
    "       zora6-cfl extract ARCHIVE NAME [-o FILE]\n"
    "       zora6-cfl pack OUT FILE... [--method WORD] [--dir-method WORD] [--append-to HOST]\n";

// Returns the status instead of exiting, so that a caller can leave with one return statement and
// its locals are still destroyed on the way out.
int usage(const std::string& why) {
    std::fprintf(stderr, "zora6-cfl: %s\n%s", why.c_str(), usageText);
    return exitUsage;
}

// For a command that was well formed but could not be carried out. The file argument is whatever
// the failure is about: an input, the output, or the word stdout when the result could not be
// written there.
int fail(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "zora6-cfl: %s: %s\n", file.c_str(), why.c_str());
    return exitFailure;
}

// Positional arguments and the values of the options a command allows.
struct Arguments {
    std::vector<std::string> positional;
    // Kept in the order given, repeats included; option() decides which of them counts.
    std::vector<std::pair<std::string, std::string>> options;

    // Looks through the whole list without stopping at a match, so the last one wins: after -o a
    // -o b the result is b. Null means the option was not given. The pointer leads into options,
    // so it is good only while this object lives and the list is unchanged.
    const std::string* option(const std::string& name) const {
        const std::string* found = nullptr;
        for (const auto& [key, value] : options)
            if (key == name)
                found = &value;
        return found;
    }
};

// Starts at argv[2], because runCommand has already taken argv[1] as the command. On failure the
// result is empty and error holds the reason, which runCommand passes on to usage(). Options and
// positional arguments may be mixed in any order.
std::optional<Arguments>
parseArguments(int argc, char** argv, const std::vector<std::string>& allowed, std::string& error) {
    Arguments arguments;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // An empty argument and a lone - count as positional, and after -- so does everything
        // else. That is how a file whose name begins with a dash can be given: extract a.cfl -- -x
        // asks for the member -x.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            arguments.positional.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (std::find(allowed.begin(), allowed.end(), argument) == allowed.end()) {
            error = "unknown option " + argument;
            return std::nullopt;
        } else if (i + 1 >= argc) {
            error = "option " + argument + " needs a value";
            return std::nullopt;
        } else {
            // The value is taken as it stands, even with a leading dash, so --offset -16 works.
            // The increment keeps the loop from seeing the value again as an argument.
            arguments.options.emplace_back(argument, argv[++i]);
        }
    }
    return arguments;
}

// A 32-bit number in decimal, 0x-hexadecimal or 0-octal.
std::optional<std::uint32_t> parseNumber(const std::string& text, bool allowNegative) {
    // Without this test an empty text would pass as 0: the conversion would stop at once, with end
    // already at the terminator.
    if (text.empty())
        return std::nullopt;
    // The conversion functions set errno on overflow but do not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    char* end = nullptr;
    if (allowNegative && text[0] == '-') {
        const long long value = std::strtoll(text.c_str(), &end, 0);
        // Only the lower bound is tested, since a text that starts with a minus sign cannot give a
        // value above 0. A nonzero *end means characters were left over, as in -12x. The result
        // carries the two's complement bits: -16 comes back as 0xFFFFFFF0.
        if (errno || *end || value < INT32_MIN)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    // strtoull takes a sign of its own accord and negates within the unsigned range, so a sign has
    // to be turned away before the call.
    if (text[0] == '-' || text[0] == '+')
        return std::nullopt;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The bytes of a regular file (a directory or a device is not read).
std::optional<ByteBuffer> readFile(const std::string& fileName) {
    // The overloads with an error_code report a failed lookup through it instead of throwing; here
    // such a failure just counts as not being a regular file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error))
        return std::nullopt;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named bytes.
    ByteBuffer bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// Why a file cannot be read at all, or nothing when it can.
std::optional<std::string> fileProblem(const std::string& fileName) {
    // The tests run from the most basic to the most specific, so the first that fails gives the
    // most useful reason. The final fopen catches what the file type does not show, such as
    // missing permission, and its errno supplies the text.
    std::error_code error;
    if (!std::filesystem::exists(fileName, error))
        return "no such file";
    if (std::filesystem::is_directory(fileName, error))
        return "is a directory";
    if (!std::filesystem::is_regular_file(fileName, error))
        return "not a regular file";
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        return std::strerror(errno);
    std::fclose(file);
    return std::nullopt;
}

// The two names are one file (the same path, or two links to it).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

// openArchive says only that it failed. The file itself is examined afterwards, and if it can be
// read the fault is put down to its contents.
std::string openFailure(const std::string& fileName) {
    return fileProblem(fileName).value_or("not a resource archive");
}

std::string hexWord(std::uint32_t word) {
    // Ten characters and the terminator are needed, for instance 0x0000001F.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
}

int listArchive(const Arguments& arguments) {
    if (arguments.positional.size() != 1)
        return usage("list takes one ARCHIVE");
    const std::string& fileName = arguments.positional[0];
    std::int32_t offset = 0;
    if (const std::string* text = arguments.option("--offset")) {
        const std::optional<std::uint32_t> value = parseNumber(*text, true);
        // parseNumber folds negative numbers into the upper half of the 32-bit range, so the sign
        // in the text tells -1 from 4294967295: both arrive as 0xFFFFFFFF, and only the second is
        // refused. The cast below then gives -1 back.
        if (!value || (text->front() != '-' && *value > INT32_MAX))
            return usage("bad offset " + *text);
        offset = static_cast<std::int32_t>(*value);
    }
    const std::unique_ptr<ResourceArchive> archive = openArchive(fileName, offset);
    if (!archive)
        return fail(fileName, openFailure(fileName));
    // Pointers are sorted, so the archive's own entries are neither copied nor moved. They stay
    // good because archive outlives the list.
    std::vector<const ArchiveEntry*> entries;
    for (const ArchiveEntry& entry : archive->entries)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->name < b->name; });
    for (const ArchiveEntry* entry : entries)
        std::printf("%u\t%s\t%s\n", entry->size, hexWord(entry->method).c_str(),
                    entry->name.c_str());
    // Output may still sit in the buffer, so a full disk can show up only at this flush.
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : fail("stdout", "cannot write");
}

int extractMember(const Arguments& arguments) {
    if (arguments.positional.size() != 2)
        return usage("extract takes ARCHIVE and NAME");
    const std::string& fileName = arguments.positional[0];
    const std::string& name = arguments.positional[1];
    const std::unique_ptr<ResourceArchive> archive = openArchive(fileName, 0);
    if (!archive)
        return fail(fileName, openFailure(fileName));
    // Asked separately so that a missing member and one that is present but cannot be decoded get
    // different messages.
    if (!hasEntry(*archive, name))
        return fail(fileName, "no member " + name);
    const std::optional<ByteBuffer> bytes = readEntry(*archive, name);
    if (!bytes)
        return fail(fileName, "member " + name + " cannot be decoded");
    if (const std::string* output = arguments.option("-o")) {
        if (!writeFileBytes(*output, *bytes))
            return fail(*output, std::string("cannot write: ") + std::strerror(errno));
        return EXIT_SUCCESS;
    }
    // An empty member's buffer may have no storage at all: fwrite takes no null pointer.
    const bool written =
        bytes->empty() || std::fwrite(bytes->data(), 1, bytes->size(), stdout) == bytes->size();
    if (!written || std::fflush(stdout) != 0)
        return fail("stdout", "cannot write");
    return EXIT_SUCCESS;
}

// An empty result means the option was refused, the message is already printed and status holds
// the exit code: 2 for text that is not a number, 1 for a number that is no usable method. Without
// the option the word is 1 and status is left alone.
std::optional<std::uint32_t> methodOption(const Arguments& arguments, const char* name,
                                          const std::string& outName, int& status) {
    const std::string* text = arguments.option(name);
    if (!text)
        return 1;
    const std::optional<std::uint32_t> word = parseNumber(*text, false);
    if (!word) {
        status = usage(std::string("bad method word for ") + name + ": " + *text);
        return std::nullopt;
    }
    // Every chain that can be encoded can be decoded again.
    if (!encodeBlock(ByteBuffer{}, *word)) {
        status = fail(outName, "unknown method " + hexWord(*word));
        return std::nullopt;
    }
    return word;
}

int packArchiveFiles(const Arguments& arguments) {
    if (arguments.positional.size() < 2)
        return usage("pack takes OUT and at least one FILE");
    const std::string& outName = arguments.positional[0];
    int status = 0;
    const std::optional<std::uint32_t> method =
        methodOption(arguments, "--method", outName, status);
    if (!method)
        return status;
    const std::optional<std::uint32_t> directoryMethod =
        methodOption(arguments, "--dir-method", outName, status);
    if (!directoryMethod)
        return status;

    std::vector<PackMember> members;
    for (std::size_t i = 1; i < arguments.positional.size(); ++i) {
        const std::string& fileName = arguments.positional[i];
        // Checked for each input before it is read, and long before OUT is written. It also
        // catches a second path or a link to the same file.
        if (sameFile(fileName, outName))
            return fail(outName, "is also an input; the archive would replace it");
        std::optional<ByteBuffer> bytes = readFile(fileName);
        if (!bytes)
            return fail(fileName, fileProblem(fileName).value_or("cannot read"));
        // Only the last part of the path becomes the member name, so dir1/a and dir2/a both go in
        // as a.
        members.push_back(
            {std::filesystem::path(fileName).filename().string(), std::move(*bytes), *method});
    }
    std::optional<ByteBuffer> archive = packArchive(members, *directoryMethod);
    if (!archive)
        return fail(outName, "cannot pack these files (a name or size does not fit the format)");
    ByteBuffer file;
    if (const std::string* hostName = arguments.option("--append-to")) {
        std::optional<ByteBuffer> host = readFile(*hostName);
        if (!host)
            return fail(*hostName, "cannot read");
        appendArchiveTrailer(*archive);
        // The host's bytes come first and the archive, trailer included, follows them. Without
        // --append-to, file is still empty here and OUT receives just the archive.
        file = std::move(*host);
    }
    file.insert(file.end(), archive->begin(), archive->end());
    // The first write of the whole command: a failure in any earlier step leaves OUT as it was.
    if (!writeFileBytes(outName, file))
        return fail(outName, std::string("cannot write: ") + std::strerror(errno));
    return EXIT_SUCCESS;
}

int runCommand(int argc, char** argv) {
    if (argc < 2)
        return usage("no command");
    const std::string command = argv[1];
    // Filled by parseArguments when it returns nothing, and read only in that case.
    std::string error;
    if (command == "list") {
        const auto arguments = parseArguments(argc, argv, {"--offset"}, error);
        return arguments ? listArchive(*arguments) : usage(error);
    }
    if (command == "extract") {
        const auto arguments = parseArguments(argc, argv, {"-o"}, error);
        return arguments ? extractMember(*arguments) : usage(error);
    }
    if (command == "pack") {
        const auto arguments =
            parseArguments(argc, argv, {"--method", "--dir-method", "--append-to"}, error);
        return arguments ? packArchiveFiles(*arguments) : usage(error);
    }
    if (command == "--help" || command == "-h") {
        std::fputs(usageText, stdout);
        return EXIT_SUCCESS;
    }
    return usage("unknown command " + command);
}

} // namespace

int main(int argc, char** argv) {
    // Whatever the library throws (memory for a huge input, say) is one line and status 1.
    try {
        return runCommand(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zora6-cfl: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "zora6-cfl: unexpected failure\n");
    }
    return exitFailure;
}
