# kvr_generate_protos(<out-var> <proto-dir> <out-dir> [GRPC] [IMPORT_DIRS dir ...] FILES a.proto ...)
# Runs protoc with the schema folders themselves as include paths, so every file registers under
# its bare name, and with the export macro on every generated class (each header includes the
# macro's own header).
function(kvr_generate_protos out_var proto_dir out_dir)
  cmake_parse_arguments(ARG "GRPC" "" "FILES;IMPORT_DIRS" ${ARGN})
  set(include_args --proto_path=${proto_dir})
  foreach(dir ${ARG_IMPORT_DIRS})
    list(APPEND include_args --proto_path=${dir})
  endforeach()
  file(MAKE_DIRECTORY ${out_dir})
  set(generated)
  foreach(proto ${ARG_FILES})
    get_filename_component(stem ${proto} NAME_WE)
    set(outs ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.pb.h)
    set(grpc_args)
    if(ARG_GRPC)
      list(APPEND outs ${out_dir}/${stem}.grpc.pb.cc ${out_dir}/${stem}.grpc.pb.h)
      set(grpc_args --grpc_out=${out_dir} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${PROTOC} ${include_args}
              --cpp_out=dllexport_decl=KVR_EXPORT:${out_dir} ${grpc_args}
              ${proto_dir}/${proto}
      COMMAND ${CMAKE_COMMAND} -DHEADER=${out_dir}/${stem}.pb.h
              -P ${PROJECT_SOURCE_DIR}/cmake/ExportInclude.cmake
      DEPENDS ${proto_dir}/${proto} ${PROJECT_SOURCE_DIR}/cmake/ExportInclude.cmake
      COMMENT "protoc ${proto}"
      VERBATIM)
    list(APPEND generated ${outs})
  endforeach()
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
