// CUtilAPI: static helpers of the download kit (MD5, Base64, URL and XML coders,
// addresses, disks, folder removal, per-thread COM counts). Any thread; each
// works on its arguments only, except the COM list and the chosen disk (kept inside).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "qvbase/qvbase_export.h"
#include "qvbase/qvresult.h"
#include "qvbase/stringwrapper.h"

// Error numbers of the firewall registration (EnableApplication's log lines).
// Logged and compared by support staff: never renumber.
enum FW_ERROR_CODE : int32_t {
    FW_NOERROR = 0,
    FW_ERR_NOT_STARTED = 1,  // already started (start-up) or not started (later steps)
    FW_ERR_CREATE_MANAGER = 2,
    FW_ERR_LOCAL_POLICY = 3,
    FW_ERR_CURRENT_PROFILE = 4,
    FW_ERR_NULL_ARGUMENT = 7,
    FW_ERR_AUTHORIZED_APPS = 8,
    FW_ERR_ENABLED_STATE = 9,
    FW_ERR_CREATE_APP = 10,
    FW_ERR_EMPTY_ARGUMENT = 11,
    FW_ERR_SET_PROGRAM_NAME = 12,
    FW_ERR_SET_NAME = 13,
    FW_ERR_ADD_APP = 14,
};

class QVBASE_API CUtilAPI {
public:
    // RFC 1321 state. Stored by callers between MD5Update calls: keep the order.
    struct MD5_CTX {
        uint32_t count[2];         // bits digested so far, low word first
        uint32_t state[4];         // A, B, C, D
        unsigned char buffer[64];  // input block being filled
        unsigned char digest[16];  // set by MD5Final
    };

    // Does nothing; 0.
    static int InitBoxEnv();

    // Processor brand text, system name ("<sysname> <release>" from uname),
    // total and free physical memory in MiB.
    static void GetMachineInfo(CStringWrapper& processorName, CStringWrapper& systemName,
                               uint32_t& totalMemoryMiB, uint32_t& freeMemoryMiB);

    // The system name the kit reports for a Windows version (kept so that the
    // names sent by Windows and Linux builds stay one table). `arch` is the
    // ordinary processor architecture, `nativeArch` the native one (6 IA64,
    // 9 x64, 7 as x64 too); `versionKnown` false when the version cannot be had.
    static const char* WindowsVersionName(bool versionKnown, bool platformIsNT, uint32_t major,
                                          uint32_t minor, bool nativeInfoAvailable,
                                          uint16_t nativeArch, uint16_t arch);

    // MD5 in steps; null arguments are ignored. MD5Final leaves the digest in
    // context->digest.
    static void MD5Init(MD5_CTX* context);
    static void MD5Update(MD5_CTX* context, const void* data, uint32_t length);
    static void MD5Final(MD5_CTX* context);
    // Digest of `data` into `out` (16 bytes) or, when `out` is null, into a
    // buffer of the calling thread valid until its next MD5 call. Returns the
    // buffer; null when `data` is null and `length` is not 0.
    static unsigned char* MD5(const void* data, uint32_t length, unsigned char* out);

    // RFC 4648 with "=" padding, no line breaks; `out` is replaced.
    static void Base64Encoder(const void* data, uint32_t length, CStringWrapper& out);
    // Skips leading blanks and tabs and decodes up to the first character
    // outside the alphabet; `out` is replaced (empty for a null text).
    static void Base64Decoder(const char* text, CStringWrapper& out);

    // Form encoding ("+" for a blank, "%XX" upper case); `out` is replaced.
    // QV_ERROR_FAILURE for null data or length 0.
    static QvResult URLEncode(const void* data, uint32_t length, CStringWrapper& out);
    // Reverse of URLEncode (hex digits upper case). A "%" with fewer than two
    // characters after it is copied unchanged. QV_ERROR_INVALID_ARG for a null text.
    static QvResult URLDecode(const char* text, CStringWrapper& out);

    // Appends `in` with < > & ' " escaped; `out` is set to `in` when there is
    // nothing to escape. 0.
    static QvResult XMLSCEncode(const CStringWrapper& in, CStringWrapper& out);
    // Appends `in` with the five entities decoded; QV_ERROR_WRONG_STATUS at an unknown entity,
    // `out` then holding what was decoded before it.
    static QvResult XMLSCDecode(const CStringWrapper& in, CStringWrapper& out);
    // Finds the element `name` (matched as a prefix) from `offset` on: `out` is
    // the element with its closing tag, `offset` moves past it. QV_ERROR_FAILURE when it
    // cannot be found or is unterminated; `offset` is then unchanged.
    static QvResult XMLGetElement(const CStringWrapper& document, uint32_t& offset,
                                  const char* name, CStringWrapper& out);
    // `attribute` includes the "=" (for example "id="); `out` is the quoted
    // value after it. QV_ERROR_NOT_FOUND when the attribute or its quotes are missing.
    static QvResult XMLGetAttribute(const CStringWrapper& element, const char* attribute,
                                    CStringWrapper& out);

    // Last occurrence of `part` in `text` ignoring ASCII case; null when none
    // or either is null or empty.
    static const char* GetLastSubStrNoCase(const char* text, const char* part);

    // First IPv4 address of the host's own name, network byte order; 0 when
    // the name cannot be had or resolved.
    static uint32_t GetLocalIP();
    // "a.b.c.d" as a*2^24 + b*2^16 + c*2^8 + d (each part one byte, host
    // order); 0 for null, fewer than three dots or a part of the first three
    // longer than three characters.
    static uint32_t GetIPValue(const char* text);

    // Mount point (ending with "/") of the local, non-removable, writable disk
    // with the most space free to the caller; chosen once per process. Null
    // when none qualifies (asked again on the next call).
    static const char* GetMaxFreeSpaceDisk();

    // A copy made with new[] (the caller frees it with delete[]); null for null.
    static char* CopyString(const char* text);

    // Removes everything in `path` ("\" or "/"), and the folder itself when
    // `removeFolder` is not 0. Symbolic links are removed as links, never
    // followed. QV_ERROR_INVALID_ARG for an empty path; otherwise 0 (failures are logged).
    static QvResult RemoveAllFiles(const CStringWrapper& path, int removeFolder);

    // Counted per thread: the first call on a thread initialises, later calls
    // count; 0, or QV_ERROR_FAILURE when the initialisation fails.
    static QvResult CoInitialize();
    // Takes one from the calling thread's count; at 0 the thread leaves.
    static void CoUninitialize();
    // Count of unmatched CoInitialize calls of the calling thread; 0 when none.
    static uint32_t CoInitializeCountForTesting();

    // Adds the program to the system firewall's authorised programs. There is
    // no such firewall on this platform: the call logs why it did nothing.
    static void EnableApplication(const wchar_t* path, const wchar_t* name);

    // The same coders over plain byte strings, as the player's code calls them.
    static void Base64Encoder(const void* data, uint32_t length, std::string& out) {
        CStringWrapper text;
        Base64Encoder(data, length, text);
        out = std::move(text.str());
    }
    static void Base64Decoder(const char* text, std::string& out) {
        CStringWrapper bytes;
        Base64Decoder(text, bytes);
        out = std::move(bytes.str());
    }
    static QvResult XMLSCEncode(const std::string& in, std::string& out) {
        CStringWrapper appended(std::move(out));
        const QvResult result = XMLSCEncode(CStringWrapper(in), appended);
        out = std::move(appended.str());
        return result;
    }
    static QvResult XMLGetAttribute(const std::string& element, const char* attribute,
                                    std::string& out) {
        CStringWrapper value(std::move(out));
        const QvResult result = XMLGetAttribute(CStringWrapper(element), attribute, value);
        out = std::move(value.str());
        return result;
    }

protected:
    // 1 when the disk holding the mount point `root` is a USB or removable
    // device; 0 otherwise or when it cannot be told.
    static int IsUSBDisk(const char* root);
    // 1 when a folder can be created at `root` (which ends with "/") or is
    // there already; 0 otherwise.
    static int CanAccess(const char* root);
};
