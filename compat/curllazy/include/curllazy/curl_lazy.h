// libcurl loaded on first use. This library defines the libcurl functions the project calls
// (declared by <curl/curl.h>, which callers include as before) and forwards each one to
// "libcurl.so.4", loaded with dlopen the first time a call needs it, so that a program that
// makes no transfer never maps libcurl and the many libraries it brings. curl_global_init before
// the load only records its flags (the real one runs right after the load); curl_global_cleanup
// before it undoes such a record. Without the library (or one of its functions) the calls fail
// as libcurl's own failures do: NULL handles, CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR, and one
// report to the diagnostic sink (diag/diag.h). Any thread; the load happens once.
//
// Static, with hidden symbols: each program or shared library that links it has its own copy,
// and none of them is visible to the dynamic loader (libcurl calls its own public functions
// through the symbol table, which must find libcurl's, not these).
#pragma once

namespace curllazy {

// The file the first load opens instead of "libcurl.so.4" (a name dlopen searches for, or a
// path). Before the first libcurl call only; a later call has no effect. Tests only.
void SetLibraryFileForTesting(const char* file);

// True once libcurl is loaded (false before, and when the load failed). Any thread.
bool IsLoaded();

}  // namespace curllazy
