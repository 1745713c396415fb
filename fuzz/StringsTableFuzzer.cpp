// libFuzzer target for the .strings reader. A refused file must say why; an accepted one
// must give the same table again when read a second time (the reader keeps no state).

#include "Foundation/Internal/StringsTableReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto table = Platform::Foundation::ReadStringsTable(input);
    if (table.isError()) {
        if (table.error().context().empty()) {
            std::fputs("a refused table came without a reason\n", stderr);
            std::abort();
        }
        return 0;
    }
    if (Platform::Foundation::ReadStringsTable(input).valueOr({}) != *table) {
        std::fputs("the same file read twice gave two tables\n", stderr);
        std::abort();
    }
    return 0;
}
