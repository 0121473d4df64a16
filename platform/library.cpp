/* Libraries loaded by their system file name.
 *
 * "QQIX3016.DLL" (any directory and extension dropped) is the shared object
 * libQQIX3016.so. It is searched for in the directories of $ORQ_RDE_PATH
 * (colon-separated) when that variable is set and not empty, and only there;
 * otherwise in
 * the directory that holds libORQ3016.so (all libraries of the system sit
 * together, so the directory of this library stands in when the engine is not
 * loaded), then on the dynamic loader's path. Names inside a directory are
 * found case-insensitively, like every file name of the system.
 *
 * A handle below 32 is a failure code, as the system expects: 2 when no such
 * library exists, 11 when one exists but cannot be loaded. Real handles are
 * the loader's pointers, far above 32. */
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"

namespace {

constexpr uintptr_t kNotFound = 2;
constexpr uintptr_t kBadFormat = 11;

std::string objectName(const char *dllName) {
    std::string name(dllName);
    size_t slash = name.find_last_of("/\\:");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name.empty() ? name : "lib" + name + ".so";
}

std::string directoryPart(const char *path) {
    std::string text(path ? path : "");
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

std::string systemDirectory() {
    if (void *engine = ::dlopen("libORQ3016.so", RTLD_LAZY | RTLD_NOLOAD)) {
        struct link_map *map = nullptr;
        std::string directory;
        if (::dlinfo(engine, RTLD_DI_LINKMAP, &map) == 0 && map) directory = directoryPart(map->l_name);
        ::dlclose(engine);
        if (!directory.empty()) return directory;
    }
    Dl_info info;
    if (::dladdr(reinterpret_cast<void *>(&kvp_load_library), &info) && info.dli_fname)
        return directoryPart(info.dli_fname);
    return std::string();
}

struct SearchPlan {
    std::vector<std::string> directories;
    bool useLoaderPath = false;
};

SearchPlan searchPlan() {
    SearchPlan plan;
    const char *list = std::getenv("ORQ_RDE_PATH");
    if (list && *list) {
        std::string text(list);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(':', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) plan.directories.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return plan;
    }
    std::string directory = systemDirectory();
    if (!directory.empty()) plan.directories.push_back(directory);
    plan.useLoaderPath = true;
    return plan;
}

bool isRegular(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

/* The first directory of the plan holding the object; empty when none. */
std::string findInDirectories(const SearchPlan &plan, const std::string &object) {
    char resolved[KVP_PATH_MAX];
    for (const std::string &directory : plan.directories) {
        std::string candidate = directory + "/" + object;
        if (kvp_resolve_path(candidate.c_str(), resolved, sizeof resolved, 0) == 0 && isRegular(resolved))
            return resolved;
    }
    return std::string();
}

}  // namespace

extern "C" {

KVP_API uintptr_t kvp_load_library(const char *dll_name) {
    if (!dll_name) return kNotFound;
    std::string object = objectName(dll_name);
    if (object.empty()) return kNotFound;
    SearchPlan plan = searchPlan();
    std::string path = findInDirectories(plan, object);
    if (!path.empty()) {
        void *handle = kvp_os()->dlopen(path.c_str());
        return handle ? reinterpret_cast<uintptr_t>(handle) : kBadFormat;
    }
    if (!plan.useLoaderPath) return kNotFound;
    void *handle = kvp_os()->dlopen(object.c_str());
    return handle ? reinterpret_cast<uintptr_t>(handle) : kNotFound;
}

KVP_API void *kvp_get_proc(uintptr_t library, const char *name) {
    if (library < 32 || !name) return nullptr;
    return kvp_os()->dlsym(reinterpret_cast<void *>(library), name);
}

KVP_API void kvp_free_library(uintptr_t library) {
    if (library >= 32) kvp_os()->dlclose(reinterpret_cast<void *>(library));
}

/* On the loader's path the only sure test is a load, undone at once. */
KVP_API int kvp_library_exists(const char *dll_name) {
    if (!dll_name) return 0;
    std::string object = objectName(dll_name);
    if (object.empty()) return 0;
    SearchPlan plan = searchPlan();
    if (!findInDirectories(plan, object).empty()) return 1;
    if (!plan.useLoaderPath) return 0;
    void *handle = kvp_os()->dlopen(object.c_str());
    if (!handle) return 0;
    kvp_os()->dlclose(handle);
    return 1;
}

}  // extern "C"
