// The generated archive of the build tree, opened as the program archive for a test suite,
// and the names of the 2-D members the asset build puts in it.
#pragma once

#include "resources/archive.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zora6::testing {

inline const char* const kImageMembers[] = {
    "fona_copperplate.pcx", "brynlogo.pcx", "mfstlogo.pcx",
    "brynry.pcx",           "and.pcx",      "moorfest.pcx",
    "present.pcx",          "zoravi.pcx",   "hmaptexture.pcx",
    "hmapheightfield.pcx",  "foo.d",
};

inline std::string buildPath(const std::string& relative) {
    return std::string(ZORA6_BINARY_DIR) + "/" + relative;
}

// Opens build/zora6.cfl once for the suite and makes it the program archive.
class GeneratedArchiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        archive = openArchive(buildPath("zora6.cfl"), 0);
        setProgramArchive(archive.get());
    }
    static void TearDownTestSuite() {
        setProgramArchive(nullptr);
        archive.reset();
    }
    void SetUp() override {
        ASSERT_NE(archive, nullptr) << "build/zora6.cfl is missing: build the assets target";
    }

    static inline std::unique_ptr<ResourceArchive> archive;
};

} // namespace zora6::testing
