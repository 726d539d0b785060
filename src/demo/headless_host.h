// The start-up without a terminal or sound, for the tools and tests that compose the show's
// frames: nothing is shown or played, and the data comes from a given folder.
#pragma once

#include <string>
#include <utility>

#include "demo/main_loop.h"
#include "demo/schedule.h"

namespace zora6 {

// The data from dataDir, or, when it is empty, from where the demo would find it.
class HeadlessHost final : public StartupHost {
public:
    explicit HeadlessHost(std::string dir) : dataDir(std::move(dir)) {}
    std::string dataPath(const char* name) override {
        return dataDir.empty() ? findDataFile(name) : dataDir + "/" + name;
    }
    void setTitle(const char*) override {}
    void presentCells() override {}
    void initSound() override {}
    void startMusic(const std::string&) override {}

private:
    std::string dataDir;
};

} // namespace zora6
