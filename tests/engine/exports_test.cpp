// What the three libraries export: the engine's KV_ calls and its named
// helpers, the driver's three entry points and its DBF methods, the
// platform layer's kvp_ calls, and nothing else (no internal symbol leaks
// out of a library). Read from each library's dynamic symbol table.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The names of the defined global and weak symbols of a shared object's
// dynamic symbol table; empty when the file is no 64-bit ELF object.
std::vector<std::string> definedExports(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
        image[EI_CLASS] != ELFCLASS64)
        return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    auto section = [&](size_t index, Elf64_Shdr &out) {
        const size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
        if (index >= header.e_shnum || at + sizeof out > image.size()) return false;
        std::memcpy(&out, image.data() + at, sizeof out);
        return out.sh_offset + out.sh_size <= image.size();
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symbols, strings;
        if (!section(i, symbols) || symbols.sh_type != SHT_DYNSYM) continue;
        if (!section(symbols.sh_link, strings)) break;
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + symbols.sh_offset + at, sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                symbol.st_name >= strings.sh_size)
                continue;
            const char *name = image.data() + strings.sh_offset + symbol.st_name;
            names.emplace_back(name, strnlen(name, strings.sh_size - symbol.st_name));
        }
    }
    return names;
}

bool startsWith(const std::string &name, const char *prefix) {
    return name.rfind(prefix, 0) == 0;
}

struct Library {
    const char *file;
    const char *prefix;                 // the family of exported calls
    std::set<std::string> named;        // exports outside the family
    const char *mustExport;             // one export that is there for sure
    size_t familyAtLeast;               // how many calls of the family at least
};

TEST(Exports, EachLibraryExportsOnlyItsOwnNames) {
    const Library libraries[] = {
        {"libORQ3016.so", "KV_",
         {"TASKPTR", "ISTASKYOURS", "GETFIELDINDEX", "RDECHILDSTART", "RDECHILDEND", "RDECHILDSYNC",
          "RDERELEVAL", "LMEMCMP", "LSTRCHR", "LNEXTCHAR", "LPREVCHAR", "GETVBXTABLE", "KVERROR",
          "KVERRORMSG", "KVERRORSTRING", "WEP"},
         "KV_USE", 161},  // more than 160 KV_ calls
        {"libQQIX3016.so", "DBF",
         {"GetFuncTable", "GetFuncTableSize", "LoadFuncTable", "IsServerLoaded", "BUILDFILTERDIALOG",
          "STATUSBARWNDPROC"},
         "DBFOPEN", 75},  // every method but slot 75, which has no exported name
        {"libkvplatform.so", "kvp_", {}, "kvp_os", 1},
    };
    for (const Library &library : libraries) {
        SCOPED_TRACE(library.file);
        const std::vector<std::string> exports = definedExports(std::string(ORQ_LIB_DIR) + "/" + library.file);
        ASSERT_FALSE(exports.empty());
        bool found = false;
        size_t family = 0;
        for (const std::string &name : exports) {
            found = found || name == library.mustExport;
            family += startsWith(name, library.prefix);
            EXPECT_TRUE(startsWith(name, library.prefix) || library.named.count(name)) << name;
        }
        EXPECT_TRUE(found) << library.mustExport;
        EXPECT_GE(family, library.familyAtLeast);
    }
}

}  // namespace
