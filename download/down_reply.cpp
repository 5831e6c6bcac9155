// How a reply to a (ranged) download request is judged: written, refused, restarted from the
// file's first byte, or already whole; and what a failed transfer is told as. Any thread; pure.
#include <curl/curl.h>
#include <errno.h>

#include <string>

#include "down_header_text.h"
#include "down_transfer.h"

namespace oxla_download {

namespace {

using header_text::ParseInt64;
using header_text::StartsWithNoCase;
using header_text::Trim;

bool ParseContentRange(std::string_view contentRange, int64_t* first, int64_t* last,
                       int64_t* total) {
    // "bytes <first>-<last>/<total or *>"; total -1 for "*"
    std::string_view range = Trim(contentRange);
    const size_t dash = range.find('-');
    const size_t slash = range.find('/');
    if (!StartsWithNoCase(range, "bytes ") || dash == std::string_view::npos ||
        slash == std::string_view::npos || slash < dash ||
        !ParseInt64(Trim(range.substr(6, dash - 6)), first) ||
        !ParseInt64(range.substr(dash + 1, slash - dash - 1), last) || *last < *first) {
        return false;
    }
    const std::string_view totalText = range.substr(slash + 1);
    *total = -1;
    return totalText == "*" || ParseInt64(totalText, total);
}

// The total of a 416's "bytes */<total>"; -1 when it names none.
int64_t UnsatisfiedRangeTotal(std::string_view contentRange) {
    std::string_view range = Trim(contentRange);
    int64_t total = -1;
    if (StartsWithNoCase(range, "bytes */") && ParseInt64(range.substr(8), &total)) {
        return total;
    }
    return -1;
}

}  // namespace

ReplyVerdict JudgeReply(long status, int64_t offset, std::string_view contentRange,
                        int64_t contentLength, int64_t knownTotal, ReplyLimits* limits,
                        std::string* why) {
    *limits = ReplyLimits();
    if (status == 200) {
        if (offset == 0) {
            // The whole file: its announced length is the total, else the one recorded.
            limits->total = contentLength >= 0 ? contentLength : (knownTotal > 0 ? knownTotal : -1);
            limits->end = limits->total;
            return ReplyVerdict::kWrite;
        }
        *why = "the server sent the whole file to a range request";
        limits->total = contentLength >= 0 ? contentLength : -1;
        return ReplyVerdict::kRestartFromZero;
    }
    if (status == 416 && offset > 0) {
        const int64_t total = UnsatisfiedRangeTotal(contentRange);
        if (total == offset && (knownTotal <= 0 || knownTotal == total)) {
            return ReplyVerdict::kAlreadyWhole;
        }
        *why = "the server cannot serve bytes from " + std::to_string(offset) + " (416, [" +
               std::string(contentRange) + "])";
        limits->total = total;
        return ReplyVerdict::kRestartFromZero;
    }
    if (status != 206) {
        *why = "HTTP status " + std::to_string(status);
        return ReplyVerdict::kRefuse;
    }
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1;
    if (!ParseContentRange(contentRange, &first, &last, &total)) {
        *why = "a partial reply without a usable Content-Range: [" + std::string(contentRange) + "]";
        return ReplyVerdict::kRefuse;
    }
    if (first != offset) {
        *why = "a partial reply from byte " + std::to_string(first) + " for a file of " +
               std::to_string(offset) + " bytes";
        return ReplyVerdict::kRefuse;
    }
    if (total >= 0 && knownTotal > 0 && total != knownTotal && offset > 0) {
        *why = "the file's size at the server changed from " + std::to_string(knownTotal) +
               " to " + std::to_string(total);
        limits->total = total;
        return ReplyVerdict::kRestartFromZero;
    }
    const int64_t fileTotal = total >= 0 ? total : (knownTotal > 0 ? knownTotal : -1);
    if (fileTotal >= 0 && last >= fileTotal) {
        *why = "a partial reply past the file's end: [" + std::string(contentRange) + "]";
        return ReplyVerdict::kRefuse;
    }
    limits->total = fileTotal;
    limits->end = last + 1;
    return ReplyVerdict::kWrite;
}

bool IsAcceptableReply(long status, int64_t offset, std::string_view contentRange,
                       int64_t knownTotal, std::string* why) {
    ReplyLimits limits;
    return JudgeReply(status, offset, contentRange, -1, knownTotal, &limits, why) ==
           ReplyVerdict::kWrite;
}

DownloadFailure FailureOf(const TransferResult& result) {
    using Cause = DownloadFailureCause;
    const bool noRoom = result.fileErrno == ENOSPC || result.fileErrno == EDQUOT;
    if (!result.opened) {
        return {Cause::kFileNotWritable};
    }
    if (result.bound == TransferBound::kCeiling) {
        return {Cause::kSizeCeiling};
    }
    if (result.bound == TransferBound::kFreeSpace || noRoom) {
        return {Cause::kDiskFull};
    }
    if (result.fileErrno != 0) {
        return {Cause::kFileNotWritable};
    }
    if (result.status >= 400) {
        return {Cause::kServerRefused, result.status};
    }
    if (result.curlCode == CURLE_COULDNT_CONNECT || result.curlCode == CURLE_COULDNT_RESOLVE_HOST ||
        result.curlCode == CURLE_OPERATION_TIMEDOUT) {
        return {Cause::kNoConnection};
    }
    if (result.status >= 200 && result.status < 300 && result.curlCode == CURLE_OK) {
        return {Cause::kIncomplete};
    }
    if ((result.status == 200 || result.status == 206) && result.curlCode == CURLE_WRITE_ERROR) {
        return {Cause::kReplyMismatch};
    }
    return {Cause::kConnectionBroken};
}

}  // namespace oxla_download
