// The program-wide cells the start-up draws its loading screen into, for the fuzz build, which
// leaves out the console (and the terminal behind it).
#include "demo/console.h"

namespace zora6 {

CellBuffer& cellBuffer() {
    static CellBuffer cells;
    return cells;
}

} // namespace zora6
