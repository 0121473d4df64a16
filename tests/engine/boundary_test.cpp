// The engine and the driver meet only through common/ and the two method
// tables: no source under engine/ includes a file under driver/, nor the
// reverse. Every quoted or angled include is resolved the way the compiler
// finds it (beside the including file, then the project's include
// directories), so relative paths are caught too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::canonical(ORQ_SOURCE_DIR);

bool isSource(const fs::path &path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cc" || ext == ".cpp";
}

bool inside(const fs::path &path, const fs::path &folder) {
    auto rel = path.lexically_relative(folder);
    return !rel.empty() && rel.native().rfind("..", 0) != 0;
}

// Where an include of `file` resolves to; empty when it is not a project
// file (a system header).
fs::path resolve(const fs::path &file, const std::string &name) {
    for (const fs::path &base : {file.parent_path(), kRoot, kRoot / "include", kRoot / "common"}) {
        std::error_code ec;
        fs::path candidate = fs::weakly_canonical(base / name, ec);
        if (!ec && fs::is_regular_file(candidate)) return candidate;
    }
    return {};
}

// "file: include" for every include of a file under `from` that resolves to
// a file under `forbidden`.
std::vector<std::string> crossings(const std::string &from, const std::string &forbidden) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(kRoot / from)) {
        if (!entry.is_regular_file() || !isSource(entry.path())) continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            fs::path target = resolve(entry.path(), match[1].str());
            if (!target.empty() && inside(target, kRoot / forbidden))
                found.push_back(entry.path().lexically_relative(kRoot).string() + ": " + match[1].str());
        }
    }
    return found;
}

TEST(Boundary, EngineIncludesNothingOfTheDriver) {
    EXPECT_EQ(crossings("engine", "driver"), std::vector<std::string>{});
}

TEST(Boundary, DriverIncludesNothingOfTheEngine) {
    EXPECT_EQ(crossings("driver", "engine"), std::vector<std::string>{});
}

// The check itself finds a crossing, also one written as a relative path.
TEST(Boundary, TheCheckSeesRelativeIncludes) {
    const fs::path probe = kRoot / "engine" / "settings";
    EXPECT_FALSE(resolve(probe / "x.cpp", "../../driver/table/workarea.h").empty());
    EXPECT_TRUE(inside(resolve(probe / "x.cpp", "driver/table/workarea.h"), kRoot / "driver"));
    EXPECT_TRUE(resolve(probe / "x.cpp", "vector").empty());
}

}  // namespace
