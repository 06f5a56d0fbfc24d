#ifndef KVR_PLATFORM_SIGNALS_H
#define KVR_PLATFORM_SIGNALS_H

namespace com::zarq::kvr::gateway::platform {

// A write to a connection the peer has closed raises SIGPIPE, whose default action ends the
// process; TLS writes cannot ask the kernel to hold it back. When SIGPIPE still has its
// default action it is set to be ignored, so such writes fail with EPIPE instead. A handler
// or setting of the host's own is left as it is.
void ignore_broken_pipe_signal();

}  // namespace com::zarq::kvr::gateway::platform

#endif
