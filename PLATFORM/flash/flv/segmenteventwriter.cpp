/*
 * Builds one segment's event log as XML text. Reset fixes the segment's start, and AddEvent and
 * AddVideoKey append elements whose timestamp is relative to that start (totaltimestamp is
 * absolute). GetXML wraps both texts and can empty them. Reset refuses while any text is left, so
 * a GetXML with clear must come between two segments.
 */
#include "flash/flv/segmenteventwriter.h"

#include <cstdio>

#include "qvbase/logwrapper.h"

QvResult CSegmentEventWriter::Reset(uint32_t start) {
    if (!m_strEventXML.empty() || !m_strVideoKeyXML.empty()) {
        QvAssertFailed("segmenteventwriter.cpp", __LINE__,
                       "m_strEventXML.empty() && m_strVideoKeyXML.empty()");
        return QV_ERROR_WRONG_STATUS;
    }
    m_dwRelativeTime = m_dwLastEventTime = start;
    m_bDump = false;
    return QV_OK;
}

QvResult CSegmentEventWriter::AddEvent(uint32_t time, const std::string& content, bool single) {
    if (time == 0) {
        time = m_dwRelativeTime;
    }
    if (time < m_dwRelativeTime) {
        QvAssertFailed("segmenteventwriter.cpp", __LINE__, "dwTimeStamp >=m_dwRelativeTime");
        return QV_ERROR_FAILURE;
    }
    char head[128];
    // Example: start 60000 and time 61000 give timestamp 1.000 and totaltimestamp 61.000.
    snprintf(head, sizeof head, "<event type=\"%s\" timestamp=\"%.3f\" totaltimestamp=\"%.3f\">",
             single ? "single" : "dump", (time - m_dwRelativeTime) * 0.001, time * 0.001);
    std::string event = head + content + "</event>";
    // The segment opens with the display state: a late first dump goes before the others.
    if (!m_bDump && !single && !m_strEventXML.empty()) {
        m_strEventXML.insert(0, event);
    } else {
        m_strEventXML += event;
        m_dwLastEventTime = time;
    }
    m_bDump = m_bDump || !single;
    return QV_OK;
}

QvResult CSegmentEventWriter::AddVideoKey(uint32_t time, uint32_t filePosition, bool isConfig) {
    // Unlike AddEvent, a time of 0 here is not mapped to the segment start.
    if (time < m_dwRelativeTime) {
        QvAssertFailed("segmenteventwriter.cpp", __LINE__, "dwTimeStamp >=m_dwRelativeTime");
        return QV_ERROR_FAILURE;
    }
    char text[128];
    snprintf(text, sizeof text, "<videokey timestamp=\"%.3f\" filepos = \"%u\" isconfig=\"%u\"/>",
             (time - m_dwRelativeTime) * 0.001, filePosition, isConfig ? 1u : 0u);
    m_strVideoKeyXML += text;
    return QV_OK;
}

void CSegmentEventWriter::GetXML(std::string* text, bool clear) {
    text->clear();
    if (!m_strEventXML.empty()) {
        text->append("<events>").append(m_strEventXML).append("</events>");
    }
    if (!m_strVideoKeyXML.empty()) {
        text->append("<videokeys>").append(m_strVideoKeyXML).append("</videokeys>");
    }
    if (clear) {
        m_strEventXML.clear();
        m_strVideoKeyXML.clear();
    }
}
