// The fixture of the tests that bind work areas to stand-in libraries (the
// outside drivers and the communication library built in tests/standin):
// a private driver directory as ORQ_RDE_PATH, the engine's library
// references counted through the OS table, and the stand-ins' counters.
#ifndef ORQ_TESTS_ENGINE_STANDINFIXTURE_H
#define ORQ_TESTS_ENGINE_STANDINFIXTURE_H

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "include/orq3016.h"
#include "support/testenv.h"

namespace orqtest {

namespace fs = std::filesystem;

inline const std::string kStandinDir = std::string(ORQ_LIB_DIR) + "/../standin";

// Library references the engine holds, counted through the OS table: the
// loader may keep a library mapped after its last dlclose (sanitizer builds
// mark libraries as not unloadable), so mapping is no measure of release.
struct LibraryReference {
    void *handle;
    std::string path;
};
inline std::vector<LibraryReference> gReferences;
inline KVP_OS gCountingOs;

inline void *countingOpen(const char *path) {
    void *handle = kvp_default_os()->dlopen(path);
    if (handle) gReferences.push_back({handle, path ? path : ""});
    return handle;
}

inline int countingClose(void *handle) {
    for (auto it = gReferences.begin(); it != gReferences.end(); ++it) {
        if (it->handle == handle) {
            gReferences.erase(it);
            break;
        }
    }
    return kvp_default_os()->dlclose(handle);
}

// A private driver directory used as ORQ_RDE_PATH, into which a test
// installs the stand-ins it needs.
class StandinTest : public EngineTest {
protected:
    void SetUp() override {
        rdeDir = dir.file("rde");
        fs::create_directory(rdeDir);
        setenv("ORQ_RDE_PATH", rdeDir.c_str(), 1);
        task = TASKPTR();
        task->string_type = 1;
        gReferences.clear();
        gCountingOs = *kvp_default_os();
        gCountingOs.dlopen = countingOpen;
        gCountingOs.dlclose = countingClose;
        kvp_set_os(&gCountingOs);
    }
    void TearDown() override {
        EngineTest::TearDown();
        kvp_set_os(nullptr);
        unsetenv("ORQ_RDE_PATH");
    }
    void install(const char *library) {
        fs::copy_file(kStandinDir + "/" + library, rdeDir + "/" + library,
                      fs::copy_options::overwrite_existing);
    }
    std::string libraryPath(const char *library) const { return rdeDir + "/" + library; }
    // Whether the engine holds a reference to the library.
    bool loaded(const char *library) const {
        const std::string path = libraryPath(library);
        for (const LibraryReference &reference : gReferences)
            if (reference.path == path) return true;
        return false;
    }
    // An export of a stand-in that is loaded (null otherwise); the engine's
    // reference keeps it valid.
    template <typename Fn>
    Fn entry(const char *library, const char *name) const {
        void *handle = dlopen(libraryPath(library).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return nullptr;
        void *symbol = dlsym(handle, name);
        dlclose(handle);
        return reinterpret_cast<Fn>(symbol);
    }
    // A stand-in's call counter; -1 while it is not loaded.
    int counter(const char *library, const char *name) const {
        auto count = entry<int (*)(const char *)>(library, "standinCount");
        return count ? count(name) : -1;
    }
    std::string lastBox() const { return ui.boxes.empty() ? "" : ui.boxes.back().text; }

    std::string rdeDir;
    KVTASK *task = nullptr;
};

}  // namespace orqtest

#endif
