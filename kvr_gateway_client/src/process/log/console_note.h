#ifndef KVR_PROCESS_LOG_CONSOLE_NOTE_H
#define KVR_PROCESS_LOG_CONSOLE_NOTE_H

namespace com::zarq::kvr::gateway {

// Writes `text` as it is to standard output while the console log is on: the plain notes
// ("init env ...") that go beside the log lines, silenced with them.
void console_note(const char* text);

}  // namespace com::zarq::kvr::gateway

#endif
