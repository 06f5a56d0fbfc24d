#ifndef KVR_GATEWAY_EXPORT_H
#define KVR_GATEWAY_EXPORT_H

// Symbols that hosts use are exported; everything else in the library is hidden.
// The generated message classes carry the same macro, so a host that includes a
// generated header without the build's definition gets it from here first.
#ifndef KVR_EXPORT
#define KVR_EXPORT __attribute__((visibility("default")))
#endif

#endif
