# Compiled-in files for the launcher, made by tools/embed-assets.
#
#   corvane_embed_directory(OUTPUT <cpp> SYMBOL <symbol> DIRECTORY <dir> [DEPENDS <file or target>...])
#     <cpp> defines `const corvane::shell::AssetTable <symbol>` holding every file of <dir>.
#   corvane_embed_file(OUTPUT <cpp> SYMBOL <symbol> FILE <file>)
#     <cpp> defines `const std::span<const unsigned char> <symbol>` holding <file> as it is.
#
# A symbol may be namespace-qualified ("corvane::shell::embedded_assets").
# Add <cpp> to the sources of the target that uses it.

function(corvane_embed_directory)
  cmake_parse_arguments(PARSE_ARGV 0 embed "" "OUTPUT;SYMBOL;DIRECTORY" "DEPENDS")
  if(NOT embed_OUTPUT OR NOT embed_SYMBOL OR NOT embed_DIRECTORY)
    message(FATAL_ERROR "corvane_embed_directory needs OUTPUT, SYMBOL and DIRECTORY")
  endif()
  get_filename_component(output ${embed_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(directory ${embed_DIRECTORY} ABSOLUTE)
  # The tool lists every file and folder it read in the depfile, so editing,
  # adding or removing a file reruns it; DEPENDS orders it after the step
  # that fills the folder.
  add_custom_command(
    OUTPUT ${output}
    COMMAND corvane-embed-assets assets ${directory} ${output} ${embed_SYMBOL} --depfile ${output}.d
    DEPENDS corvane-embed-assets ${embed_DEPENDS}
    DEPFILE ${output}.d
    COMMENT "Embedding ${directory}"
    VERBATIM)
endfunction()

function(corvane_embed_file)
  cmake_parse_arguments(PARSE_ARGV 0 embed "" "OUTPUT;SYMBOL;FILE" "")
  if(NOT embed_OUTPUT OR NOT embed_SYMBOL OR NOT embed_FILE)
    message(FATAL_ERROR "corvane_embed_file needs OUTPUT, SYMBOL and FILE")
  endif()
  get_filename_component(output ${embed_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(file ${embed_FILE} ABSOLUTE)
  add_custom_command(
    OUTPUT ${output}
    COMMAND corvane-embed-assets raw ${file} ${output} ${embed_SYMBOL}
    DEPENDS corvane-embed-assets ${file}
    COMMENT "Embedding ${file}"
    VERBATIM)
endfunction()
