// Setting and clearing environment variables from a test, on POSIX and on Windows (where the
// C library's copy and the process's own must both change, since SDL reads the latter).
#pragma once

#include <cstdlib>
#include <string>

namespace zora6::test {

inline void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void clearEnvironment(const char* name) {
#ifdef _WIN32
    _putenv_s(name, ""); // an empty value removes the variable
#else
    unsetenv(name);
#endif
}

} // namespace zora6::test
