/* The profile (WIN.INI): $ORQ_WININI, else $XDG_CONFIG_HOME/orq3016/win.ini,
 * else ~/.config/orq3016/win.ini.
 *
 * The file is text: "[section]" lines open sections, "key=value" lines hold
 * entries, lines starting with ';' are comments. Section and key names
 * compare ignoring case (code page 1252) and surrounding blanks; values lose surrounding
 * blanks and one pair of matching quotes. A missing file or key gives the
 * caller's default. A write reads the whole file, changes one entry in place
 * (new keys go to the end of their section, new sections to the end of the
 * file), writes a temporary file beside it, syncs it and renames it over the
 * profile, so a reader sees the old file or the new one, never a mixture.
 * All I/O goes through the OS table. One mutex serialises the calls of this
 * process. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/internal.h"

namespace {

std::mutex gProfileMutex;
const bool gProfileMutexGuarded = kvplatform::guardAcrossFork(gProfileMutex);

std::string profilePath() {
    if (const char *explicitPath = std::getenv("ORQ_WININI"); explicitPath && *explicitPath) return explicitPath;
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/orq3016/win.ini";
    if (const char *home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/orq3016/win.ini";
    return std::string();
}

struct ProfileText {
    std::vector<std::string> lines;
    bool crlf = false;
};

/* A missing profile reads as empty; one that is not a regular file (a FIFO
 * would block the open, a device never end) is refused, for reading and
 * writing alike. */
bool readWhole(const std::string &path, std::string &content) {
    const KVP_OS *os = kvp_os();
    int fd = kvplatform::openRegularFile(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return fd == -ENOENT;
    int64_t size = os->file_size(fd);
    bool ok = size >= 0;
    if (ok) {
        content.resize(static_cast<size_t>(size));
        ssize_t got = size ? os->pread(fd, content.data(), content.size(), 0) : 0;
        ok = got >= 0;
        if (ok) content.resize(static_cast<size_t>(got));
    }
    os->close(fd);
    return ok;
}

ProfileText parseLines(const std::string &content) {
    ProfileText text;
    size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; /* a UTF-8 mark */
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            text.crlf = true;
        }
        text.lines.push_back(line);
        start = end + 1;
    }
    return text;
}

std::string trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool sectionHeader(const std::string &line, std::string &name) {
    std::string text = trim(line);
    if (text.size() < 2 || text[0] != '[') return false;
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    name = trim(text.substr(1, close - 1));
    return true;
}

bool entryLine(const std::string &line, std::string &key, std::string &value) {
    std::string text = trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '[') return false;
    size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    key = trim(text.substr(0, equals));
    value = trim(text.substr(equals + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return !key.empty();
}

/* Lines [begin, end) of the section's body; begin = header index + 1. */
struct SectionSpan {
    size_t header, end;
};

bool findSection(const ProfileText &text, const char *section, SectionSpan &span) {
    std::string name;
    for (size_t i = 0; i < text.lines.size(); ++i) {
        if (!sectionHeader(text.lines[i], name) || !kvplatform::sameNameIgnoringCase(name.c_str(), section))
            continue;
        size_t end = i + 1;
        while (end < text.lines.size() && !sectionHeader(text.lines[end], name)) ++end;
        span = {i, end};
        return true;
    }
    return false;
}

bool findEntry(const ProfileText &text, const SectionSpan &span, const char *key, size_t &line,
               std::string &value) {
    std::string name;
    for (size_t i = span.header + 1; i < span.end; ++i) {
        if (entryLine(text.lines[i], name, value) && kvplatform::sameNameIgnoringCase(name.c_str(), key)) {
            line = i;
            return true;
        }
    }
    return false;
}

ProfileText loadProfile() {
    std::string content;
    std::string path = profilePath();
    if (path.empty() || !readWhole(path, content)) return ProfileText();
    return parseLines(content);
}

/* Names joined with zero bytes and closed by one more, as the enumeration
 * form of the profile call returns them. */
std::string nameList(const ProfileText &text, const char *section) {
    std::string list, name, value;
    SectionSpan span;
    if (!section) {
        for (const std::string &line : text.lines)
            if (sectionHeader(line, name)) list += name + '\0';
    } else if (findSection(text, section, span)) {
        for (size_t i = span.header + 1; i < span.end; ++i)
            if (entryLine(text.lines[i], name, value)) list += name + '\0';
    }
    return list;
}

int copyList(const std::string &list, char *out, int size) {
    if (size < 2) {
        if (size == 1) out[0] = '\0';
        return 0;
    }
    size_t room = static_cast<size_t>(size) - 2;
    size_t count = list.size() < room ? list.size() : room;
    std::memcpy(out, list.data(), count);
    out[count] = '\0';
    out[count + 1] = '\0';
    return static_cast<int>(count);
}

int copyValue(const std::string &value, char *out, int size) {
    if (size <= 0) return 0;
    size_t count = value.size() < static_cast<size_t>(size) - 1 ? value.size() : static_cast<size_t>(size) - 1;
    std::memcpy(out, value.data(), count);
    out[count] = '\0';
    return static_cast<int>(count);
}

bool lookUp(const char *section, const char *key, std::string &value) {
    ProfileText text = loadProfile();
    SectionSpan span;
    size_t line;
    return findSection(text, section, span) && findEntry(text, span, key, line, value);
}

void makeParents(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

bool writeAll(int fd, const std::string &content) {
    ssize_t written = content.empty() ? 0 : kvp_os()->pwrite(fd, content.data(), content.size(), 0);
    return written == static_cast<ssize_t>(content.size()) && kvp_os()->fdatasync(fd) == 0;
}

bool replaceFile(const std::string &path, const ProfileText &text) {
    std::string content;
    for (const std::string &line : text.lines) content += line + (text.crlf ? "\r\n" : "\n");
    makeParents(path);
    const KVP_OS *os = kvp_os();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = os->open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (fd < 0 && fd != -EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = writeAll(fd, content);
    ok = os->close(fd) == 0 && ok;
    if (ok) ok = os->rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) os->unlink(temporary.c_str());
    return ok;
}

/* Applies one change; false when nothing needed to change. */
bool applyChange(ProfileText &text, const char *section, const char *key, const char *value) {
    SectionSpan span;
    bool haveSection = findSection(text, section, span);
    if (!key) {
        if (!haveSection) return false;
        text.lines.erase(text.lines.begin() + span.header, text.lines.begin() + span.end);
        return true;
    }
    size_t line;
    std::string old;
    bool haveEntry = haveSection && findEntry(text, span, key, line, old);
    if (!value) {
        if (!haveEntry) return false;
        text.lines.erase(text.lines.begin() + line);
        return true;
    }
    if (haveEntry) {
        std::string name, ignored;
        entryLine(text.lines[line], name, ignored);
        text.lines[line] = name + "=" + value;
        return true;
    }
    if (!haveSection) {
        text.lines.push_back("[" + std::string(section) + "]");
        text.lines.push_back(std::string(key) + "=" + value);
        return true;
    }
    size_t insertAt = span.end;
    while (insertAt > span.header + 1 && trim(text.lines[insertAt - 1]).empty()) --insertAt;
    text.lines.insert(text.lines.begin() + insertAt, std::string(key) + "=" + value);
    return true;
}

/* A name or value that would read back as other lines or entries. */
bool formsOneEntry(const char *section, const char *key, const char *value) {
    if (std::strpbrk(section, "]\r\n") || trim(section).empty()) return false;
    if (key && (std::strpbrk(key, "=\r\n") || trim(key).empty() || key[0] == ';' || key[0] == '['))
        return false;
    return !value || !std::strpbrk(value, "\r\n");
}

}  // namespace

extern "C" {

/* A null key lists the section's keys, a null section lists the sections,
 * each name closed by a zero byte and the list by another. */
KVP_API int kvp_get_profile_string(const char *section, const char *key, const char *fallback, char *out,
                                   int size) {
    if (!out || size <= 0) return 0;
    std::lock_guard<std::mutex> guard(gProfileMutex);
    if (!section || !key) return copyList(nameList(loadProfile(), section), out, size);
    std::string value;
    if (!lookUp(section, key, value)) value = fallback ? fallback : "";
    return copyValue(value, out, size);
}

KVP_API int kvp_get_profile_int(const char *section, const char *key, int fallback) {
    if (!section || !key) return fallback;
    std::string value;
    {
        std::lock_guard<std::mutex> guard(gProfileMutex);
        if (!lookUp(section, key, value)) return fallback;
    }
    const char *p = value.c_str();
    bool negative = *p == '-';
    if (negative) ++p;
    long long number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        if (number > 2147483648LL) number = 2147483648LL;
    }
    if (negative) number = -number;
    if (number > 2147483647LL) number = 2147483647LL;
    return static_cast<int>(number);
}

/* A null key removes the whole section. */
KVP_API int kvp_write_profile_string(const char *section, const char *key, const char *value) {
    if (!section || !formsOneEntry(section, key, value)) return 0;
    std::lock_guard<std::mutex> guard(gProfileMutex);
    std::string path = profilePath();
    std::string content;
    if (path.empty() || !readWhole(path, content)) return 0;
    ProfileText text = parseLines(content);
    if (!applyChange(text, section, key, value)) return 1;
    return replaceFile(path, text) ? 1 : 0;
}

}  // extern "C"
