/*
 * The records that KbMedia Player and a decoder plug-in exchange: the
 * contract between the host and any plug-in of this kind. What this plug-in
 * puts in them is its own business (module/, decoder/, tags/).
 *
 * Everything here crosses the boundary between the host's code and a
 * plug-in's, so the layout is fixed: on 32-bit Windows it is the host's own
 * layout, checked field by field at the end of this header. Every entry point, both exports
 * and the methods of TagSink use KMP_API, the Windows API calling convention
 * on 32-bit Windows and the platform's default everywhere else.
 *
 * The header compiles as C (C99 and later) and as C++; TagSink exists only
 * in C++.
 */
#ifndef KMP_PLUGIN_H
#define KMP_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KMP_API __stdcall
#else
#define KMP_API
#endif

/* Marks the two exports. On Windows the export table comes from a
 * module-definition file (so that 32-bit names stay undecorated), hence
 * nothing is needed there. */
#if defined(_WIN32)
#define KMP_EXPORT
#else
#define KMP_EXPORT __attribute__((visibility("default")))
#endif

/* Nothing the plug-in does throws into the host. */
#ifdef __cplusplus
#define KMP_NOEXCEPT noexcept
#else
#define KMP_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Describes the PCM stream of one open file. Owned by the host, which passes
 * its address to ModuleRecord.open; the plug-in writes all eight fields on a
 * successful open and none on a failed one.
 */
typedef struct SoundFormat {
    uint32_t sample_rate;     /* Hz */
    uint32_t channels;        /* interleaved */
    uint32_t bits_per_sample; /* signed integer samples, machine byte order */
    uint32_t length_ms;       /* the whole stream, truncated; 0 if unknown */
    uint32_t seekable;        /* 1 if ModuleRecord.seek can move the position */
    uint32_t block_bytes;     /* bytes in one block of decoded audio */
    uint32_t reserved1;       /* 0 */
    uint32_t reserved2;       /* 0 */
} SoundFormat;

/*
 * One open file, as the host sees it: returned by ModuleRecord.open, handed
 * back unchanged to decode, seek and close, invalid after close. Null means
 * "no file"; every entry accepts it.
 */
typedef void *DecoderHandle;

/* Entry points of the module record. */
typedef void(KMP_API *KmpStartupFn)(void);
typedef void(KMP_API *KmpShutdownFn)(void);
/* file_name: NUL-terminated, in the system's ANSI code page. Returns null on
 * failure, leaving *format untouched. */
typedef DecoderHandle(KMP_API *KmpOpenFn)(const char *file_name, SoundFormat *format);
typedef void(KMP_API *KmpSpareFn)(void);
/* Releases the file; null does nothing. */
typedef void(KMP_API *KmpCloseFn)(DecoderHandle handle);
/* Fills up to size bytes of buffer with PCM and returns the bytes written,
 * whole frames; what is not written is zero. Returns 0 at the end of the
 * stream and for a null handle. */
typedef uint32_t(KMP_API *KmpDecodeFn)(DecoderHandle handle, uint8_t *buffer, uint32_t size);
/* Moves the play position to position_ms and returns the position reached in
 * milliseconds; 0 for a null handle, on failure, and for a position past the
 * end (which rewinds to the start). */
typedef uint32_t(KMP_API *KmpSeekFn)(DecoderHandle handle, uint32_t position_ms);

/*
 * The plug-in's description and entry points. One static, constant instance,
 * valid as long as the library is loaded. In the 32-bit layout every field is
 * 4 bytes and the record is 52 bytes.
 */
typedef struct ModuleRecord {
    uint32_t module_version;        /* version of this record's layout; this one is 100 */
    uint32_t plugin_version;        /* the plug-in's release, its hex digits spelling it: 0x0110 is 1.10 */
    const char *credits;            /* one line of text */
    const char *description;        /* one line of text */
    const char *const *extensions;  /* lower case with leading dot, null-terminated */
    uint32_t reentrant;             /* 1: different handles may be driven from different threads */
    KmpStartupFn startup;
    KmpShutdownFn shutdown;
    KmpOpenFn open;
    KmpSpareFn spare_entry;         /* not called by the host */
    KmpCloseFn close;
    KmpDecodeFn decode;
    KmpSeekFn seek;
} ModuleRecord;

#ifdef __cplusplus
} /* extern "C" */

/*
 * The host's receiver of tags. The plug-in calls only put_tag, the third slot
 * of the object's method table; the first two slots are part of the host's
 * layout and are never called. There is deliberately no virtual destructor,
 * which would take table slots of its own on some C++ ABIs.
 */
class TagSink {
public:
    virtual void KMP_API reserved_slot0(const char *key, const char *value) = 0;
    virtual void KMP_API reserved_slot1(const char *key, const char *value) = 0;
    /* key: one of "title", "artist", "album", "comment", "genre", "date";
     * constant text. value: UTF-8, valid only during this call: copy what
     * you keep. */
    virtual void KMP_API put_tag(const char *key, const char *value) = 0;

protected:
    ~TagSink() = default;
};

extern "C" {
#else
typedef struct TagSink TagSink;
#endif

typedef const ModuleRecord *(KMP_API *KmpGetModuleFn)(void);
/* Delivers up to six tags of file_name to sink, then returns 1 if the
 * plug-in could read the file and 0 if not. */
typedef int32_t(KMP_API *KmpGetTagInfoFn)(const char *file_name, TagSink *sink);

/* Returns the same record on every call. */
KMP_EXPORT const ModuleRecord *KMP_API kmp_GetTestModule(void) KMP_NOEXCEPT;
KMP_EXPORT int32_t KMP_API kmp_GetTestTagInfo(const char *file_name, TagSink *sink) KMP_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout the host reads. C before C11 has no static assertion: there a
 * failed check declares an array of negative size, which no compiler takes. */
#if defined(__cplusplus)
#define KMP_STATIC_ASSERT(check, message) static_assert(check, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KMP_STATIC_ASSERT(check, message) _Static_assert(check, message)
#else
#define KMP_STATIC_ASSERT(check, message) extern char kmp_layout_check[(check) ? 1 : -1]
#endif
KMP_STATIC_ASSERT(sizeof(SoundFormat) == 32, "SoundFormat is 8 x 32 bits");
#if UINTPTR_MAX == 0xFFFFFFFFu
KMP_STATIC_ASSERT(offsetof(ModuleRecord, module_version) == 0, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, plugin_version) == 4, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, credits) == 8, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, description) == 12, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, extensions) == 16, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, reentrant) == 20, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, startup) == 24, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, shutdown) == 28, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, open) == 32, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, spare_entry) == 36, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, close) == 40, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, decode) == 44, "ModuleRecord layout");
KMP_STATIC_ASSERT(offsetof(ModuleRecord, seek) == 48, "ModuleRecord layout");
KMP_STATIC_ASSERT(sizeof(ModuleRecord) == 52, "ModuleRecord layout");
#endif
#undef KMP_STATIC_ASSERT

#endif /* KMP_PLUGIN_H */
