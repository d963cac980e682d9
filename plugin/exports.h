/* OXLUN: the plug-in's exported functions, for hosts that load it.
 *
 * Windows: __stdcall (on x64, the one calling convention there is),
 * undecorated names. OXLUN.spi is the 32-bit DLL, OXLUN.sph the 64-bit one.
 * Block handles are HLOCALs of LocalAlloc(LMEM_MOVEABLE), unlocked, which the
 * host frees with LocalFree. IsSupported's dw is a pointer to the file's first
 * bytes when any bit above the low 20 is set (dw & ~0xFFFFF non-zero, which on
 * 32-bit Windows is dw & 0xFFF00000), else a file HANDLE the host has open for
 * reading (neither closed nor moved). On 64-bit Windows dw, the picture
 * functions' len and user data are pointer-sized.
 *
 * Both DLLs also export a wide form of each function, its name ending in W:
 * GetPluginInfoW gives the same strings in UTF-16, buflen counted in wide
 * characters; the others take the file name as a NUL-terminated UTF-16 string
 * and otherwise behave exactly like the plain forms (memory mode included).
 * Hosts use the W forms when they are present.
 *
 * Other platforms (the native shared library): C calling convention, the
 * plain names only. IsSupported's dw, the picture functions' len and user
 * data are pointer-sized. A block handle is the block's own address, allocated
 * with malloc; the host releases it with free(). IsSupported's dw is a pointer
 * when any bit above the low 20 is set (dw > 0xFFFFF), else a file descriptor
 * open for reading, which is read without moving its offset.
 *
 * PictureInfo is packed: 26 bytes on 32-bit Windows; on 64-bit builds two
 * padding bytes stand before the pointer-sized text-information handle,
 * 32 bytes in all.
 *
 * Picture functions take a file name (flag & 7 == 0; len is ignored) or a
 * memory image of len bytes (flag & 7 == 1) and return 0 on success, 2 when
 * the data is not a QLN document (or holds no preview), 3 for corrupt data,
 * 4 when memory runs out and 6 when the file can't be read.
 */
#ifndef OXLUN_PLUGIN_EXPORTS_H
#define OXLUN_PLUGIN_EXPORTS_H

#include <stdint.h>
#if defined(_WIN32)
#include <stddef.h> /* wchar_t, UTF-16 on Windows */
#endif

#if defined(_WIN32)
#define OXLUN_CALL __stdcall
#define OXLUN_API
#elif defined(OXLUN_BUILDING_LIBRARY)
#define OXLUN_CALL
#define OXLUN_API __attribute__((visibility("default")))
#else
#define OXLUN_CALL
#define OXLUN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* OxlunHandle;     /* a memory block the host frees */
typedef intptr_t OxlunLength;  /* len and user data: 32 bits on 32-bit builds */
typedef uintptr_t OxlunProbe;  /* IsSupported's dw */

/* Never called by this plug-in; declared for the host's signature. */
typedef int32_t(OXLUN_CALL* OxlunProgress)(int32_t done, int32_t total, OxlunLength userData);

#pragma pack(push, 1)
typedef struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t horizontalDensity;
  uint16_t verticalDensity;
  int16_t colourDepth;
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint8_t padding[2];
#endif
  OxlunHandle textInfo;
} PictureInfo;
#pragma pack(pop)

#if defined(__cplusplus)
static_assert(sizeof(PictureInfo) == (sizeof(void*) == 4 ? 26 : 32), "PictureInfo layout");
#endif

OXLUN_API int32_t OXLUN_CALL GetPluginInfo(int32_t infono, char* buf, int32_t buflen);
OXLUN_API int32_t OXLUN_CALL IsSupported(const char* filename, OxlunProbe dw);
OXLUN_API int32_t OXLUN_CALL GetPictureInfo(const char* buf, OxlunLength len, uint32_t flag,
                                            PictureInfo* info);
OXLUN_API int32_t OXLUN_CALL GetPicture(const char* buf, OxlunLength len, uint32_t flag,
                                        OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                        OxlunProgress progress, OxlunLength userData);
OXLUN_API int32_t OXLUN_CALL GetPreview(const char* buf, OxlunLength len, uint32_t flag,
                                        OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                        OxlunProgress progress, OxlunLength userData);

#if defined(_WIN32)
OXLUN_API int32_t OXLUN_CALL GetPluginInfoW(int32_t infono, wchar_t* buf, int32_t buflen);
OXLUN_API int32_t OXLUN_CALL IsSupportedW(const wchar_t* filename, OxlunProbe dw);
OXLUN_API int32_t OXLUN_CALL GetPictureInfoW(const wchar_t* buf, OxlunLength len, uint32_t flag,
                                             PictureInfo* info);
OXLUN_API int32_t OXLUN_CALL GetPictureW(const wchar_t* buf, OxlunLength len, uint32_t flag,
                                         OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                         OxlunProgress progress, OxlunLength userData);
OXLUN_API int32_t OXLUN_CALL GetPreviewW(const wchar_t* buf, OxlunLength len, uint32_t flag,
                                         OxlunHandle* infoSlot, OxlunHandle* bitsSlot,
                                         OxlunProgress progress, OxlunLength userData);
#endif

#ifdef __cplusplus
}
#endif

#endif /* OXLUN_PLUGIN_EXPORTS_H */
