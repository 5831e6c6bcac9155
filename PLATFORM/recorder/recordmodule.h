// The record module: the process-wide state of the recording pipeline. It chooses the container
// kind and password of the process (recordsettings.h), makes and owns the preview of a package
// and the live recording's data sink, and keeps the record download manager the preview made.
// One thread: the first InitRecordModule binds the state to its caller (the player's main
// thread); calls from other threads are refused.
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/qvresult.h"
#include "recordsettings.h"

// The conference object a recorder data sink records from (liverecordconference.h).
class IRecordConference;
class CRecorderDataSink;

// Replaces the container password of `mode` for later InitRecordModule calls (the program's
// setting; an empty text restores the default). QV_ERROR_INVALID_ARG for an unknown mode.
QvResult SetRecordModePassword(uint32_t mode, const std::string& password);

// Chooses the container kind. QV_ERROR_WRONG_STATUS when a data sink exists; QV_ERROR_INVALID_ARG
// for a mode other than 0 or 1 (nothing changes). Given a conference, the module's recorder data
// sink is made on the calling thread and registers with it (its Init's code is returned). Else 0.
// `flag` is set to 1 when the record marker holds a first line, else left alone.
QvResult InitRecordModule(IRecordConference* sink, uint32_t mode, uint32_t& flag);
// Stops the preview, ends a live recording without keeping it and hands the data sink to its
// deferred deletion; the record download manager goes with its save folder. 0.
QvResult UnInitRecordModule();
// The live recording's sink, or null (owner thread: the module's).
CRecorderDataSink* GetRecorderDataSink();
class CRecordDownloadMgr;
// The process's record download manager, made by the first PreviewRecordPackage and deleted by
// UnInitRecordModule; null outside that span (owner thread: the module's).
CRecordDownloadMgr* GetRecordDownloadMgr();
// Unpacks `recordPath` and serves it through the module's preview; `address` receives the
// address of the page `pagePath` on the local server. 0; QV_ERROR_INVALID_ARG an empty path;
// QV_ERROR_FAILURE no such file; else the preview's result.
QvResult PreviewRecordPackage(const std::string& recordPath, const std::string& pagePath,
                              std::string& address);
// Stops the preview's server and removes the unpacked recording and its folder. 0.
QvResult StopRecordPreview();
