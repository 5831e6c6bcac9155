// Where a call came from: the calling function, file and line, taken as a default argument
// (`SourceSite where = SourceSite::current()`) by owner-only methods and by functions that
// report for their caller. A plain value; any thread.
//
// std::source_location where the standard library offers it (GCC). Clang 14 over libstdc++ 12
// (the fuzzing build) lacks the builtin libstdc++ needs for it, so <source_location> declares
// nothing there; a stand-in takes the same default-argument builtins clang has had for long.
// Its function name is the plain name ("Check"), without the class, return type or parameters
// that GCC's std::source_location gives; the reports stay readable by file and line.
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>

namespace threadcheck {
using SourceSite = std::source_location;
}  // namespace threadcheck

#else

#include <cstdint>

namespace threadcheck {

class SourceSite {
public:
    static constexpr SourceSite current(const char* file = __builtin_FILE(),
                                        const char* function = __builtin_FUNCTION(),
                                        std::uint_least32_t line = __builtin_LINE()) noexcept {
        SourceSite site;
        site.m_file = file;
        site.m_function = function;
        site.m_line = line;
        return site;
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr const char* function_name() const noexcept { return m_function; }
    constexpr std::uint_least32_t line() const noexcept { return m_line; }
    constexpr std::uint_least32_t column() const noexcept { return 0; }

private:
    const char* m_file = "";
    const char* m_function = "";
    std::uint_least32_t m_line = 0;
};

}  // namespace threadcheck

#endif
