#ifndef KVR_PLATFORM_CODE_PAGE_H
#define KVR_PLATFORM_CODE_PAGE_H

#include <string>
#include <string_view>

namespace com::zarq::kvr::gateway::platform {

// Text conversion between UTF-8 and code page 936 (GB2312/GBK), the code page of the library's
// own Chinese texts. Input ends at its first NUL. A character the target lacks, or a byte
// sequence the source does not allow, becomes the target's replacement character ('?' in
// code page 936, U+FFFD in UTF-8), so nothing is dropped silently. False, with `out`
// untouched, only when the system lacks the converter itself.
//
// Threads: any thread, the child of a fork too: a conversion takes no lock of the C library's
// (each direction's converter is opened once, at load) and waits only for another conversion
// in the same direction.
bool utf8_to_cp936(std::string_view utf8, std::string& out);
bool cp936_to_utf8(std::string_view cp936, std::string& out);

}  // namespace com::zarq::kvr::gateway::platform

#endif
