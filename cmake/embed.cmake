# Embeds a file in the program: at build time the file becomes a C++ source
# that defines its bytes as an array and their count, in namespace xm.
#
#   xm_embed_file(INPUT <file> OUTPUT <file.cpp> SYMBOL <name> HEADER <include path>)
#
# defines `const unsigned char <name>[]` and `const unsigned <name>_size`, as
# the header declares them. The same file runs in script mode (cmake -P) to do
# the conversion, so only CMake itself is needed.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED EMBED_INPUT)
  file(READ "${EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    set(bytes "0")  # an array cannot be empty; the size says 0
  else()
    # Eight bytes to a line, each as 0xNN.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],)(0x[0-9a-f][0-9a-f],))"
           "\\1\n" bytes "${bytes}")
  endif()
  get_filename_component(input_name "${EMBED_INPUT}" NAME)
  file(WRITE "${EMBED_OUTPUT}.tmp"
    "// Made from ${input_name} at build time.\n"
    "#include \"${EMBED_HEADER}\"\n\n"
    "namespace xm {\n\n"
    "extern const unsigned char ${EMBED_SYMBOL}[] = {\n${bytes}\n};\n"
    "extern const unsigned ${EMBED_SYMBOL}_size = ${size};\n\n"
    "}  // namespace xm\n")
  file(COPY_FILE "${EMBED_OUTPUT}.tmp" "${EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${EMBED_OUTPUT}.tmp")
  return()
endif()

set(XM_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(xm_embed_file)
  cmake_parse_arguments(ARG "" "INPUT;OUTPUT;SYMBOL;HEADER" "" ${ARGN})
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DEMBED_INPUT=${ARG_INPUT}" "-DEMBED_OUTPUT=${ARG_OUTPUT}"
            "-DEMBED_SYMBOL=${ARG_SYMBOL}" "-DEMBED_HEADER=${ARG_HEADER}" -P "${XM_EMBED_SCRIPT}"
    DEPENDS "${ARG_INPUT}" "${XM_EMBED_SCRIPT}"
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
endfunction()
