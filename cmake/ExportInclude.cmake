# cmake -DHEADER=<file.pb.h> -P ExportInclude.cmake
# Puts the export macro's header at protoc's include insertion point, so that a generated header
# compiles on its own in a host that knows nothing of the macro.
file(READ ${HEADER} text)
set(point "// @@protoc_insertion_point(includes)")
string(FIND "${text}" "${point}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${HEADER}: protoc wrote no include insertion point")
endif()
string(REPLACE "${point}" "#include \"kvr_gateway/export.h\"\n${point}" text "${text}")
file(WRITE ${HEADER} "${text}")
