/* The platform layer: what the engine and the driver need of the operating
 * system, and the hooks an application uses to give the engine a user
 * interface (windows, message boxes, clipboard, host services).
 *
 * Neither system library calls the operating system directly: files, locks,
 * clock, sleep and library loading go through the replaceable KVP_OS table, so
 * a test can wrap it (kvp_default_os() forwards) and fail any call. All other
 * process-wide platform state (windows, clipboard, host, message-box handler,
 * memory-block registry) exists once, in this library.
 *
 * Thread safety: every call may be made from any thread. The engine lock
 * serialises engine calls; waits that let other tasks run release it. */
#ifndef ORQ_KVPLATFORM_H
#define ORQ_KVPLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KVP_API __attribute__((visibility("default")))
#else
#define KVP_API
#endif

/* ---- Tasks: a task is an OS thread; its handle is the thread id. ---- */
KVP_API uint32_t kvp_current_task(void);
KVP_API int kvp_is_task(uint32_t task); /* 1 while that thread runs */

/* ---- The engine lock: one process-wide recursive lock. ---- */
KVP_API void kvp_engine_lock(void);
KVP_API void kvp_engine_unlock(void);
/* Release every level this thread holds; returns the depth for reacquire. */
KVP_API int kvp_engine_release(void);
KVP_API void kvp_engine_reacquire(int depth);

/* ---- The replaceable operating-system table. ---- */
enum { KVP_LOCK_UNLOCK = 0, KVP_LOCK_READ = 1, KVP_LOCK_WRITE = 2 };

typedef struct KVP_OS {
    /* Files: results are >= 0 on success, -errno on failure. */
    int (*open)(const char *path, int flags, int mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void *buffer, size_t count, int64_t offset);
    ssize_t (*pwrite)(int fd, const void *buffer, size_t count, int64_t offset);
    int (*ftruncate)(int fd, int64_t size);
    int (*fdatasync)(int fd);
    int64_t (*file_size)(int fd);
    int (*unlink)(const char *path);
    int (*rename)(const char *from, const char *to);
    /* Open-file-description byte-range lock without waiting: 0, -EAGAIN on
     * conflict, other -errno on failure. */
    int (*lock)(int fd, int64_t offset, int64_t length, int kind);
    /* 0 free, 1 held by another description, -errno on failure. */
    int (*test_lock)(int fd, int64_t offset, int64_t length, int kind);
    int64_t (*free_space)(const char *path);
    /* Clock and sleep. */
    uint64_t (*monotonic_ms)(void);
    void (*sleep_ms)(uint32_t ms);
    /* Libraries. */
    void *(*dlopen)(const char *path);
    void *(*dlsym)(void *library, const char *name);
    int (*dlclose)(void *library);
} KVP_OS;

KVP_API const KVP_OS *kvp_os(void);          /* the table in force */
KVP_API const KVP_OS *kvp_default_os(void);  /* the Linux entries */
/* Installs a copy of `os` (entries left null use the Linux ones); null
 * restores the default. */
KVP_API void kvp_set_os(const KVP_OS *os);

/* ---- Files by name: OpenFile styles over case-insensitive paths. ---- */
enum {
    KVP_OF_READ = 0x0000,
    KVP_OF_WRITE = 0x0001,
    KVP_OF_READWRITE = 0x0002,
    KVP_OF_SHARE_COMPAT = 0x0000,
    KVP_OF_SHARE_EXCLUSIVE = 0x0010,
    KVP_OF_SHARE_DENY_WRITE = 0x0020,
    KVP_OF_SHARE_DENY_READ = 0x0030,
    KVP_OF_SHARE_DENY_NONE = 0x0040,
    KVP_OF_CREATE = 0x1000,       /* create or truncate ("replace") */
    KVP_OF_CREATE_NEW = 0x0800,   /* create, fail if it exists (O_EXCL) */
    KVP_OF_EXIST = 0x4000         /* existence test: resolve, open, close */
};

/* DOS-style errors left in KVP_OFSTRUCT.error. */
enum {
    KVP_ERR_NOT_FOUND = 2,
    KVP_ERR_PATH_NOT_FOUND = 3,
    KVP_ERR_TOO_MANY_OPEN = 4,
    KVP_ERR_ACCESS = 5,
    KVP_ERR_SHARING = 32,
    KVP_ERR_EXISTS = 80,
    KVP_ERR_DISK_FULL = 112,
    KVP_ERR_NAME = 123
};

enum { KVP_PATH_MAX = 256 };

typedef struct KVP_OFSTRUCT {
    uint16_t error;                /* KVP_ERR_* on failure */
    char path[KVP_PATH_MAX];       /* the path as resolved on disk */
} KVP_OFSTRUCT;

/* Open by style; returns a descriptor (or 0 for a successful existence test)
 * and -1 on failure. Sharing modes hold a sentinel lock at
 * KVP_SHARING_SENTINEL (and the byte after it) for the descriptor's life:
 * deny-none is shared, every other mode exclusive; a conflict is
 * KVP_ERR_SHARING, also for the existence test, which never creates and
 * leaves nothing open. Write-only access opens read/write. Non-regular files
 * (KVP_ERR_ACCESS) and names over 255 bytes (KVP_ERR_NAME) are refused.
 * `of->path` receives the resolved absolute path. */
#define KVP_SHARING_SENTINEL 2100000000LL
KVP_API int kvp_open_file(const char *name, KVP_OFSTRUCT *of, uint16_t style);
/* Resolve an existing path case-insensitively ('\' counts as '/') to an
 * absolute path; for a new file, resolve its directory and keep the last
 * component as given (an existing file differing only in case is used
 * instead, never created beside). Returns 0, or -1 when a directory
 * component does not exist or `out` is too small. */
KVP_API int kvp_resolve_path(const char *name, char *out, size_t size, int for_create);
/* 0 or -1. Both refuse a file that another open holds with a sharing mode
 * (as under DOS); rename never replaces an existing target. */
KVP_API int kvp_remove_file(const char *name);
KVP_API int kvp_rename_file(const char *from, const char *to);
/* Temporary work file in the directory of `near` (O_EXCL|O_NOFOLLOW). */
KVP_API int kvp_create_temp(const char *near, char *out, size_t size);
KVP_API int kvp_is_fixed_disk(const char *path); /* always 0, see DESIGN */

/* ---- Byte-range locks on descriptors (read-only descriptors take read
 * locks). Results: 0, -1 conflict, -2 other failure. A file system without
 * byte-range locks answers 0 (locked, free). ---- */
KVP_API int kvp_lock_region(int fd, int64_t offset, int64_t length);
KVP_API int kvp_unlock_region(int fd, int64_t offset, int64_t length);
/* 0 free, 1 held by another open of the file, -2 failure. */
KVP_API int kvp_test_region(int fd, int64_t offset, int64_t length);

/* ---- Library loading by system file name ("QQIX3016.DLL" ->
 * libQQIX3016.so), searched in $ORQ_RDE_PATH, else beside libORQ3016.so,
 * then the loader path. A handle below 32 is a failure: 2 not found,
 * 11 found but not loadable. ---- */
KVP_API uintptr_t kvp_load_library(const char *dll_name);
KVP_API void *kvp_get_proc(uintptr_t library, const char *name);
KVP_API void kvp_free_library(uintptr_t library);
KVP_API int kvp_library_exists(const char *dll_name);

/* ---- The profile (WIN.INI): $ORQ_WININI, else
 * $XDG_CONFIG_HOME/orq3016/win.ini, else ~/.config/orq3016/win.ini. ---- */
/* Returns the length copied. A null key lists the section's keys, a null
 * section the section names: each name closed by a zero byte, the list by
 * another. */
KVP_API int kvp_get_profile_string(const char *section, const char *key,
                                   const char *fallback, char *out, int size);
KVP_API int kvp_get_profile_int(const char *section, const char *key, int fallback);
/* Atomic replace of the file; a null value removes the key, a null key the
 * section. 1 on success; 0 on failure or for a name or value that holds a
 * line break (or a key holding '='), and the file is then unchanged. */
KVP_API int kvp_write_profile_string(const char *section, const char *key,
                                     const char *value);

/* ---- Character sets: ANSI is code page 1252, OEM is code page 437. ---- */
KVP_API uint8_t kvp_ansi_to_oem_char(uint8_t c);
KVP_API uint8_t kvp_oem_to_ansi_char(uint8_t c);
KVP_API void kvp_ansi_to_oem(const char *in, char *out, size_t length);
KVP_API void kvp_oem_to_ansi(const char *in, char *out, size_t length);
KVP_API uint8_t kvp_ansi_upper_char(uint8_t c);
KVP_API uint8_t kvp_ansi_lower_char(uint8_t c);
KVP_API void kvp_ansi_upper(char *text);           /* zero-terminated, in place */
KVP_API void kvp_ansi_upper_buff(char *text, size_t length);
KVP_API void kvp_ansi_lower(char *text);
KVP_API int kvp_is_char_alpha(uint8_t c);
KVP_API int kvp_is_char_alnum(uint8_t c);
KVP_API int kvp_is_char_upper(uint8_t c);
KVP_API int kvp_is_char_lower(uint8_t c);
/* The locale comparison of two one-character texts (0 is the empty text)
 * under the built-in collation of the language: English ("eng", "enc", "enu",
 * "usa", or null) is byte order; "deu", "fra", "esp", "sve", "dan" ... and
 * every other language use the Western European order described in
 * platform/collate.cpp. <0, 0 only for a == b, >0. */
KVP_API int kvp_compare_char(const char *language, uint8_t a, uint8_t b);

/* ---- Memory blocks: zero-filled, every live block remembered. ---- */
KVP_API void *kvp_block_alloc(size_t size);
/* Grown parts are zero-filled too. Null when refused (the old block stays)
 * or when `block` is not a block; a null `block` allocates. */
KVP_API void *kvp_block_realloc(void *block, size_t size);
/* 0 freed, 1 not a block start (ignored; nothing before it is read). */
KVP_API int kvp_block_free(void *block);
KVP_API int kvp_is_block(const void *block);
/* Real probes (a system call that fails with EFAULT), asked only where the
 * answer is not known already. kvp_is_readable takes as readable without a
 * system call: the calling thread's own stack from the caller's frame up,
 * the read-only segments of the loaded objects (as loaded now: the list is
 * renewed when an object is loaded or unloaded), and the last 16 pages this
 * thread proved readable. The pages of one range that need asking are asked
 * in one system call. What this catches: every address that is not mapped
 * or not readable when first seen (null, wild, freed and unmapped, a guard
 * page), a range that runs into such a page, and a page of a block this
 * library freed (a free of 64 KiB or more makes every thread forget).
 * What a remembered page cannot catch: a page the application itself
 * unmaps or protects (munmap, mprotect) after it was proved readable and
 * before 16 other pages took its place; a read-only segment the application
 * protects. A call given such an address faults as an unchecked one would. */
KVP_API int kvp_is_readable(const void *pointer, size_t length);
KVP_API int kvp_is_writable(void *pointer, size_t length);

/* ---- Clock. ---- */
typedef struct KVP_TIME {
    int year, month, day, hour, minute, second, hundredths, weekday;
} KVP_TIME;
KVP_API uint32_t kvp_tick_count(void); /* milliseconds since start */
KVP_API void kvp_local_time(KVP_TIME *out);
KVP_API void kvp_sleep_ms(uint32_t ms); /* through the OS table */
KVP_API int64_t kvp_free_space(const char *path);

/* ---- Windows and messages. ---- */
typedef uint16_t KVP_HWND;
typedef intptr_t (*KVP_WNDPROC)(KVP_HWND window, uint16_t message,
                                uintptr_t wparam, intptr_t lparam);
typedef struct KVP_MSG {
    KVP_HWND window;
    uint16_t message;
    uintptr_t wparam;
    intptr_t lparam;
} KVP_MSG;
enum { KVP_WM_KEYDOWN = 0x0100, KVP_WM_USER = 0x0400, KVP_PM_REMOVE = 1 };

KVP_API KVP_HWND kvp_create_window(KVP_WNDPROC proc, void *user);
KVP_API int kvp_destroy_window(KVP_HWND window);
KVP_API int kvp_is_window(KVP_HWND window);
KVP_API void *kvp_window_user(KVP_HWND window);
KVP_API intptr_t kvp_send_message(KVP_HWND window, uint16_t message,
                                  uintptr_t wparam, intptr_t lparam);
/* Posts to the calling thread's queue; 1 on success. */
KVP_API int kvp_post_message(KVP_HWND window, uint16_t message,
                             uintptr_t wparam, intptr_t lparam);
/* 1 when a message for `window` (0 = any) was found; KVP_PM_REMOVE takes it. */
KVP_API int kvp_peek_message(KVP_MSG *out, KVP_HWND window, int flags);

/* ---- Message boxes and beeps. ---- */
enum {
    KVP_MB_OK = 0x0000,
    KVP_MB_OKCANCEL = 0x0001,
    KVP_MB_RETRYCANCEL = 0x0005,
    KVP_MB_ICONSTOP = 0x0010,
    KVP_MB_TASKMODAL = 0x2000,
    KVP_IDOK = 1,
    KVP_IDCANCEL = 2,
    KVP_IDRETRY = 4
};
typedef struct KVP_UI_HANDLER {
    /* Returns the button pressed (KVP_IDOK ...). */
    int (*message_box)(void *context, KVP_HWND owner, const char *text,
                       const char *caption, uint16_t flags);
    void (*beep)(void *context, uint16_t kind);
    void *context;
} KVP_UI_HANDLER;
/* Null restores the default: one line "caption: text" on standard error. */
KVP_API void kvp_set_ui_handler(const KVP_UI_HANDLER *handler);
/* Shows a box; the engine lock is released while the handler runs. */
KVP_API int kvp_message_box(KVP_HWND owner, const char *text,
                            const char *caption, uint16_t flags);
KVP_API void kvp_message_beep(uint16_t kind);

/* ---- Clipboard: one process-wide store per format. ---- */
enum { KVP_CF_DIB = 8 };
KVP_API int kvp_clipboard_set(uint16_t format, const void *data, size_t length);
/* Copies at most `size` bytes; returns the stored length, 0 when empty. */
KVP_API size_t kvp_clipboard_get(uint16_t format, void *out, size_t size);
KVP_API void kvp_clipboard_clear(void);

/* ---- Host services (the Visual Basic host). ---- */
typedef uintptr_t KVP_HSTR;
typedef struct KVP_HOST {
    uint16_t (*version)(void); /* major * 256 + minor */
    KVP_HSTR (*create_string)(const char *text, uint16_t length);
    KVP_HSTR (*create_string2)(const char *text, uint16_t length);
    const char *(*string_text)(KVP_HSTR string, uint16_t *length);
    void (*destroy_string)(KVP_HSTR string);
    void (*error_message)(int32_t number, const char *text);
    void (*runtime_error)(int32_t number);
    /* Variant types: 0 empty, 1 null, 2 16-bit integer, 5 double, 7 date,
     * 8 string. The conversion (to 2: int16_t, 5: double, 8: a new host
     * string) and the value read answer 0 when done. */
    int16_t (*variant_type)(const void *variant);
    int (*convert_variant)(const void *variant, int16_t type, void *destination);
    int (*variant_value)(const void *variant, void *destination);
} KVP_HOST;
KVP_API void kvp_register_host(const KVP_HOST *host); /* null: no host */
KVP_API const KVP_HOST *kvp_host(void);

#ifdef __cplusplus
}
#endif

#endif
